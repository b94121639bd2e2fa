#pragma once

#include <optional>
#include <vector>

#include "desktop/global_shortcuts.h"

namespace desktop {

// The key grabs one combination takes: one for each set of lock modifiers (Caps Lock, Num Lock...) that may be on,
// the combination's own modifiers with the set added. None for no combination.
std::vector<KeyCombination> grabs_of(const std::optional<KeyCombination>& combination,
                                     const std::vector<unsigned>& lock_sets);

// What moving the registrations from one keymap to the next takes, new grabs first: a grab still wanted after the
// change (the same key and lock modifiers, or the key another registration moves to) is neither made again nor let go.
struct RegrabPlan {
  // Per registration, in order: the grabs it wants that are not held yet.
  std::vector<std::vector<KeyCombination>> grab;
  // The grabs held before that no registration wants after.
  std::vector<KeyCombination> release;
  // Per registration: its new key is the new key of one before it, which keeps it; this one gets none (a press
  // runs one action, as registering the same combination twice is refused).
  std::vector<bool> taken;
};

// `before` and `after` hold each registration's combination on the old and the new keymap (none: no key for it),
// in the same order; the lock sets are those of each keymap. Pure.
RegrabPlan plan_regrab(const std::vector<std::optional<KeyCombination>>& before,
                       const std::vector<unsigned>& locks_before,
                       const std::vector<std::optional<KeyCombination>>& after,
                       const std::vector<unsigned>& locks_after);

// The grabs to let go when the registrations marked in `refused` could not make theirs on the new keymap (another
// program holds a part): theirs that no other registration, with its key in `after`, wants. Pure.
std::vector<KeyCombination> release_refused(const std::vector<std::optional<KeyCombination>>& after,
                                            const std::vector<bool>& refused, const std::vector<unsigned>& lock_sets);

}  // namespace desktop
