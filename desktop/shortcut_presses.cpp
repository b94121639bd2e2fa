/*
 * Matches key presses to registered combinations by exact keycode and modifiers, and keeps the
 * keys whose press ran one in m_down until their release.
 */
#include "desktop/shortcut_presses.h"

#include <algorithm>

namespace desktop {

void ShortcutPresses::add(const KeyCombination& combination) { m_combinations.push_back(combination); }

void ShortcutPresses::replace(std::size_t index, const std::optional<KeyCombination>& combination) {
  // at() throws std::out_of_range for an index that was never registered.
  m_combinations.at(index) = combination;
}

void ShortcutPresses::clear() {
  m_combinations.clear();
  m_down.clear();
}

std::optional<std::size_t> ShortcutPresses::on_key(unsigned keycode, unsigned modifiers, bool pressed) {
  const auto down = std::find(m_down.begin(), m_down.end(), keycode);
  if (!pressed) {
    // Only the keycode is compared, so a release ends the press even if the modifiers changed
    // meanwhile.
    if (down != m_down.end()) m_down.erase(down);
    return std::nullopt;
  }
  // Whatever the modifiers are now, a key that is still down repeats the press that already ran.
  if (down != m_down.end()) return std::nullopt;
  const KeyCombination pressed_combination{keycode, modifiers};
  // An empty slot equals no combination but keeps later indexes in place.
  const auto match = std::find(m_combinations.begin(), m_combinations.end(), pressed_combination);
  if (match == m_combinations.end()) return std::nullopt;
  m_down.push_back(keycode);
  return static_cast<std::size_t>(match - m_combinations.begin());
}

}  // namespace desktop
