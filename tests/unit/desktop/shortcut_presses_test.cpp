/*
 * Feeds desktop::ShortcutPresses rows of key events and checks which registered combination, if
 * any, each event runs. Combinations are known by the order in which they were added, so the first
 * gets 0 and the second 1. Between events the object remembers which keys are down, so the answer
 * to one event depends on those before it and a sequence has to be replayed in order. The single
 * tests below the table cover what clear and replace do to the registrations and to keys still
 * held.
 */
#include "desktop/shortcut_presses.h"

#include <X11/X.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Key codes of a PC keyboard under the X server's default keymap.
constexpr unsigned kF1 = 67;
constexpr unsigned kF3 = 69;
constexpr unsigned kShiftL = 50;

// One event and what on_key must return for it: the index of the combination that runs, or empty
// when nothing does.
struct Key {
  unsigned keycode;
  unsigned modifiers;
  bool pressed;
  std::optional<std::size_t> runs;
};

struct SequenceRow {
  const char* name;
  std::vector<Key> keys;
};
void PrintTo(const SequenceRow& row, std::ostream* os) { *os << row.name; }

class ShortcutPressSequence : public ::testing::TestWithParam<SequenceRow> {};

// The default hotkeys: F1 (0), F3 (1), Shift+F3 (2).
TEST_P(ShortcutPressSequence, RunsOncePerPress) {
  desktop::ShortcutPresses presses;
  // The numbers in the table rows are positions in this order, so reordering these calls changes
  // what every row expects.
  presses.add({kF1, 0});
  presses.add({kF3, 0});
  presses.add({kF3, ShiftMask});
  const auto& row = GetParam();
  for (std::size_t i = 0; i < row.keys.size(); ++i) {
    const Key& key = row.keys[i];
    // EXPECT rather than ASSERT lets the rest of the sequence play on after a mismatch, and the
    // event number tells which step went wrong.
    EXPECT_EQ(presses.on_key(key.keycode, key.modifiers, key.pressed), key.runs) << "event " << i;
  }
}

constexpr std::optional<std::size_t> kNone;

// X reports the modifiers as they were just before an event, which is why Shift's own release
// still carries ShiftMask. A press lasts until its key code is released, whatever the modifiers do
// meanwhile: F3 pressed plain and released with Shift is over, so the next Shift+F3 runs 2.
// Modifiers must match exactly for a press to run, so Shift+F1 does not fall back to F1.
INSTANTIATE_TEST_SUITE_P(Keys, ShortcutPressSequence,
                         ::testing::Values(SequenceRow{"held_key_repeats_run_nothing",
                                                       {{kF1, 0, true, 0},
                                                        {kF1, 0, true, kNone},
                                                        {kF1, 0, true, kNone},
                                                        {kF1, 0, false, kNone},
                                                        {kF1, 0, true, 0}}},
                                           // xdotool's shift+F3 lets go of Shift before F3: F3's repeats then come
                                           // without Shift and are still the press of Shift+F3, not presses of F3.
                                           SequenceRow{"modifier_let_go_before_the_key",
                                                       {{kF3, ShiftMask, true, 2},
                                                        {kShiftL, ShiftMask, false, kNone},
                                                        {kF3, 0, true, kNone},
                                                        {kF3, 0, true, kNone},
                                                        {kF3, 0, false, kNone},
                                                        {kF3, 0, true, 1}}},
                                           SequenceRow{"modifier_pressed_while_the_key_is_held",
                                                       {{kF3, 0, true, 1},
                                                        {kF3, ShiftMask, true, kNone},
                                                        {kF3, ShiftMask, false, kNone},
                                                        {kF3, ShiftMask, true, 2}}},
                                           SequenceRow{"another_key_pressed_while_one_is_held",
                                                       {{kF1, 0, true, 0},
                                                        {kF3, 0, true, 1},
                                                        {kF1, 0, true, kNone},
                                                        {kF3, 0, false, kNone},
                                                        {kF1, 0, false, kNone},
                                                        {kF3, 0, true, 1}}},
                                           SequenceRow{"unregistered_combination_runs_nothing",
                                                       {{kF3, ControlMask, true, kNone},
                                                        {kF3, ControlMask, false, kNone},
                                                        {kF1, ShiftMask, true, kNone}}}));

TEST(ShortcutPresses, ClearForgetsTheCombinations) {
  desktop::ShortcutPresses presses;
  presses.add({kF1, 0});
  presses.clear();
  EXPECT_EQ(presses.on_key(kF1, 0, true), kNone);
  presses.add({kF3, 0});
  // F3 gets 0, not 1: clear also starts the numbering again.
  EXPECT_EQ(presses.on_key(kF3, 0, true), 0u);
}

// A keymap change moves F3 to another key while the old one is held: the held key's release still ends its press,
// the old key runs nothing afterwards, and the new key runs the same registration.
TEST(ShortcutPresses, ReplaceMovesTheCombinationAndKeepsKeysDown) {
  constexpr unsigned kInsert = 118;
  desktop::ShortcutPresses presses;
  presses.add({kF1, 0});
  presses.add({kF3, 0});
  EXPECT_EQ(presses.on_key(kF3, 0, true), 1u);
  // Index 1 keeps its number and only its key changes. F3 is down at this moment, so its repeat
  // below must stay silent.
  presses.replace(1, desktop::KeyCombination{kInsert, 0});
  EXPECT_EQ(presses.on_key(kF3, 0, true), kNone);
  EXPECT_EQ(presses.on_key(kF3, 0, false), kNone);
  // F3 is up by now, so this is a new press, and it runs nothing because no combination names F3
  // any more.
  EXPECT_EQ(presses.on_key(kF3, 0, true), kNone);
  EXPECT_EQ(presses.on_key(kInsert, 0, true), 1u);
  EXPECT_EQ(presses.on_key(kF1, 0, true), 0u);
  // An empty combination leaves index 1 registered without a key.
  presses.replace(1, std::nullopt);
  EXPECT_EQ(presses.on_key(kInsert, 0, false), kNone);
  // The release before this makes it a real new press, so the empty result comes from the missing
  // combination and not from a held key.
  EXPECT_EQ(presses.on_key(kInsert, 0, true), kNone);
}

}  // namespace
