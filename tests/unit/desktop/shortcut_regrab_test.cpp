/*
 * Checks how desktop::plan_regrab turns a keymap change into the least work on key grabs: what
 * each hotkey must newly grab and what can be let go. It compares the full sets of grabs before
 * and after, where a hotkey stands for one grab per set of lock modifiers, as grabs_of spells out.
 * Keys held on both sides are left alone, even when they pass from one hotkey to another.
 * release_refused covers the later step in which some hotkeys are turned down and their grabs must
 * go, except those another hotkey still uses.
 */
#include "desktop/shortcut_regrab.h"

#include <X11/X.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using desktop::KeyCombination;
using Combinations = std::vector<std::optional<KeyCombination>>;
using Grabs = std::vector<KeyCombination>;

// Key codes of a PC keyboard under the X server's default keymap.
constexpr unsigned kF1 = 67;
constexpr unsigned kF3 = 69;
constexpr unsigned kInsert = 118;

// An X grab matches the modifier state exactly, so a hotkey needs one grab for each on and off mix
// of Caps Lock and Num Lock: neither, either one, or both.
const std::vector<unsigned> kCapsAndNum{0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The entries 0 and LockMask are shared with the list above, so moving Num Lock touches only the
// other two.
const std::vector<unsigned> kCapsAndNumOnMod3{0, LockMask, Mod3Mask, LockMask | Mod3Mask};

// Position i in before, after and grab is the same hotkey; a hotkey without a key stays in place
// as an empty optional. The release list is flat, since a grab let go belongs to no hotkey any
// more.
struct RegrabRow {
  const char* name;
  Combinations before;
  std::vector<unsigned> locks_before;
  Combinations after;
  std::vector<unsigned> locks_after;
  std::vector<Grabs> grab;
  Grabs release;
};
void PrintTo(const RegrabRow& row, std::ostream* os) { *os << row.name; }

class Regrab : public ::testing::TestWithParam<RegrabRow> {};

TEST_P(Regrab, GrabsWhatIsNewAndReleasesWhatNoOneWants) {
  const auto& row = GetParam();
  const auto plan = desktop::plan_regrab(row.before, row.locks_before, row.after, row.locks_after);
  EXPECT_EQ(plan.grab, row.grab);
  // Vectors compare in order, so the rows also fix the order of the grabs: hotkey by hotkey, and
  // within one by lock set.
  EXPECT_EQ(plan.release, row.release);
}

// In the last row the masks are 0, 2, 16, 18 before and 0, 2, 32, 34 after, so F1 is grabbed with
// 32 and 34 and released with 16 and 18. A hotkey with nothing to grab still has its own empty
// list.
INSTANTIATE_TEST_SUITE_P(
    Keymaps, Regrab,
    ::testing::Values(RegrabRow{"unchanged_keymap_touches_nothing",
                                {KeyCombination{kF1, 0}, KeyCombination{kF3, ShiftMask}},
                                kCapsAndNum,
                                {KeyCombination{kF1, 0}, KeyCombination{kF3, ShiftMask}},
                                kCapsAndNum,
                                {{}, {}},
                                {}},
                      RegrabRow{"moved_key_grabs_the_new_code_and_releases_the_old",
                                {KeyCombination{kF1, 0}, KeyCombination{kF3, 0}},
                                {0, LockMask},
                                {KeyCombination{kF1, 0}, KeyCombination{kInsert, 0}},
                                {0, LockMask},
                                {{}, {{kInsert, 0}, {kInsert, LockMask}}},
                                {{kF3, 0}, {kF3, LockMask}}},
                      // Two hotkeys trading keys: each one's old key is the other's new one, so nothing is let go.
                      RegrabRow{"swapped_keys_release_nothing",
                                {KeyCombination{kF1, 0}, KeyCombination{kF3, 0}},
                                {0},
                                {KeyCombination{kF3, 0}, KeyCombination{kF1, 0}},
                                {0},
                                {{}, {}},
                                {}},
                      RegrabRow{"key_gone_from_the_keymap_is_released",
                                {KeyCombination{kF3, 0}, KeyCombination{kF3, ShiftMask}},
                                {0},
                                {std::nullopt, std::nullopt},
                                {0},
                                {{}, {}},
                                {{kF3, 0}, {kF3, ShiftMask}}},
                      RegrabRow{"key_back_in_the_keymap_is_grabbed",
                                {std::nullopt},
                                {0, LockMask},
                                {KeyCombination{kInsert, ShiftMask}},
                                {0, LockMask},
                                {{{kInsert, ShiftMask}, {kInsert, ShiftMask | LockMask}}},
                                {}},
                      // Num Lock moved from Mod2 to Mod3: the same key with the new lock bit, the old bit let go.
                      RegrabRow{"lock_modifier_moved_regrabs_the_same_key",
                                {KeyCombination{kF1, 0}},
                                kCapsAndNum,
                                {KeyCombination{kF1, 0}},
                                kCapsAndNumOnMod3,
                                {{{kF1, Mod3Mask}, {kF1, LockMask | Mod3Mask}}},
                                {{kF1, Mod2Mask}, {kF1, LockMask | Mod2Mask}}}));

// A keymap change can put two hotkeys on one key; a press runs one action, so the first keeps it and the other gets
// none, as registering the same combination twice is refused.
TEST(Regrab, TwoHotkeysMovedOntoOneKeyLeaveItToTheFirst) {
  // F3 was grabbed for the second hotkey and is wanted by the first, so it needs no new grab; only
  // F1 is left without an owner.
  const auto plan = desktop::plan_regrab({KeyCombination{kF1, 0}, KeyCombination{kF3, 0}}, {0},
                                         {KeyCombination{kF3, 0}, KeyCombination{kF3, 0}}, {0});
  // The flag marks the hotkey that lost its key to an earlier one, by position.
  EXPECT_EQ(plan.taken, (std::vector<bool>{false, true}));
  EXPECT_EQ(plan.grab, (std::vector<Grabs>{{}, {}}));
  EXPECT_EQ(plan.release, (Grabs{{kF1, 0}}));
}

TEST(Regrab, ARefusedHotkeyLetsGoOnlyWhatNoOtherKeeps) {
  // The flags line up with the hotkeys: the second is refused, so Insert goes in both lock sets
  // while F1 stays.
  EXPECT_EQ(
      desktop::release_refused({KeyCombination{kF1, 0}, KeyCombination{kInsert, 0}}, {false, true}, {0, LockMask}),
      (Grabs{{kInsert, 0}, {kInsert, LockMask}}));
  // The refused hotkey shares F1 with one that was accepted, and releasing it would silence that
  // one as well.
  EXPECT_EQ(desktop::release_refused({KeyCombination{kF1, 0}, KeyCombination{kF1, 0}}, {false, true}, {0}), Grabs{});
  // A refused hotkey without a key has no grabs to give back, so only F1 is listed.
  EXPECT_EQ(desktop::release_refused({KeyCombination{kF1, 0}, std::nullopt}, {true, true}, {0}), (Grabs{{kF1, 0}}));
}

// The lock bits are added to the hotkey's own modifiers: Shift is 1 and Caps Lock 2, which gives 1
// and 3. A hotkey without a key yields an empty list.
TEST(Regrab, GrabsOfAddEachLockSet) {
  EXPECT_EQ(desktop::grabs_of(KeyCombination{kF3, ShiftMask}, {0, LockMask}),
            (Grabs{{kF3, ShiftMask}, {kF3, ShiftMask | LockMask}}));
  EXPECT_EQ(desktop::grabs_of(std::nullopt, {0, LockMask}), Grabs{});
}

}  // namespace
