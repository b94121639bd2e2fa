#include "desktop/shortcut_regrab.h"

#include <algorithm>

namespace desktop {
namespace {

bool contains(const std::vector<KeyCombination>& grabs, const KeyCombination& grab) {
  return std::find(grabs.begin(), grabs.end(), grab) != grabs.end();
}

std::vector<KeyCombination> all_grabs(const std::vector<std::optional<KeyCombination>>& combinations,
                                      const std::vector<unsigned>& lock_sets) {
  std::vector<KeyCombination> grabs;
  for (const auto& combination : combinations) {
    for (const auto& grab : grabs_of(combination, lock_sets)) {
      if (!contains(grabs, grab)) grabs.push_back(grab);
    }
  }
  return grabs;
}

}  // namespace

std::vector<KeyCombination> grabs_of(const std::optional<KeyCombination>& combination,
                                     const std::vector<unsigned>& lock_sets) {
  std::vector<KeyCombination> grabs;
  if (!combination) return grabs;
  for (unsigned locks : lock_sets) grabs.push_back({combination->keycode, combination->modifiers | locks});
  return grabs;
}

RegrabPlan plan_regrab(const std::vector<std::optional<KeyCombination>>& before,
                       const std::vector<unsigned>& locks_before,
                       const std::vector<std::optional<KeyCombination>>& after,
                       const std::vector<unsigned>& locks_after) {
  const auto held = all_grabs(before, locks_before);
  const auto wanted = all_grabs(after, locks_after);
  RegrabPlan plan;
  for (const auto& combination : after) {
    auto& grab = plan.grab.emplace_back();
    for (const auto& one : grabs_of(combination, locks_after)) {
      if (!contains(held, one)) grab.push_back(one);
    }
  }
  for (const auto& one : held) {
    if (!contains(wanted, one)) plan.release.push_back(one);
  }
  return plan;
}

}  // namespace desktop
