/*
 * Computes which key grabs to make and which to let go when registrations move to another keymap;
 * it only compares lists and makes no grab itself. plan_regrab expands both sides with their lock
 * sets and takes the differences, and release_refused covers registrations whose new grabs failed.
 * An index means the same registration in each vector passed in or returned per registration.
 */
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
      // Combinations can overlap once locks are added: with lock sets {0, 2}, modifiers 4 and 6 on
      // one key both yield 6, which is listed once.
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
  // The plain combination is grabbed only if lock_sets holds 0; nothing adds it here.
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
  for (std::size_t i = 0; i < after.size(); ++i) {
    auto& grab = plan.grab.emplace_back();
    // For {A, B, A} only the third is taken. An empty entry never is, so several registrations may
    // lack a key.
    const bool taken = after[i] && std::find(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(i), after[i]) !=
                                       after.begin() + static_cast<std::ptrdiff_t>(i);
    plan.taken.push_back(taken);
    // Its entry in plan.grab stays, empty, to keep the indexes aligned.
    if (taken) continue;
    for (const auto& one : grabs_of(after[i], locks_after)) {
      if (!contains(held, one)) grab.push_back(one);
    }
  }
  for (const auto& one : held) {
    // Checked against the grabs of all registrations: two that swap keys under unchanged lock sets
    // release nothing and grab nothing.
    if (!contains(wanted, one)) plan.release.push_back(one);
  }
  return plan;
}

std::vector<KeyCombination> release_refused(const std::vector<std::optional<KeyCombination>>& after,
                                            const std::vector<bool>& refused, const std::vector<unsigned>& lock_sets) {
  std::vector<std::optional<KeyCombination>> kept;
  for (std::size_t i = 0; i < after.size(); ++i) {
    // `refused` needs an entry for each one in `after`, as the access is unchecked. `kept` loses
    // the indexes, which all_grabs does not need.
    if (!refused[i]) kept.push_back(after[i]);
  }
  const auto still_wanted = all_grabs(kept, lock_sets);
  std::vector<KeyCombination> release;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (!refused[i]) continue;
    for (const auto& one : grabs_of(after[i], lock_sets)) {
      if (!contains(still_wanted, one) && !contains(release, one)) release.push_back(one);
    }
  }
  return release;
}

}  // namespace desktop
