#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "desktop/global_shortcuts.h"

namespace desktop {

// Which registered key combination a key event runs: one run per press of a key, none on its release, none on the
// auto-repeat of a key already down. The server repeats a held key as presses without releases (detectable
// auto-repeat), each with the modifiers held at that moment: Shift let go while F3 is still held makes its repeats
// plain F3 presses, which are still the same press. Pure; one thread.
class ShortcutPresses {
 public:
  // Registers a combination; its index is the number of combinations registered before it.
  void add(const KeyCombination& combination);
  // Gives a registered combination another key, or none (it has no key now); keys down stay down, so a key held
  // across the change still runs nothing until it is let go.
  void replace(std::size_t index, const std::optional<KeyCombination>& combination);
  // Forgets every combination and every key down.
  void clear();

  // A press or release of `keycode` with `modifiers` (lock modifiers already removed): the index of the
  // combination it runs, if any.
  std::optional<std::size_t> on_key(unsigned keycode, unsigned modifiers, bool pressed);

 private:
  std::vector<std::optional<KeyCombination>> m_combinations;
  // Keys whose press ran a combination and whose release has not come yet.
  std::vector<unsigned> m_down;
};

}  // namespace desktop
