/*
 * Registers four accelerators as one set with a shortcut facility, and dispatches action names to
 * their targets. FakeShortcuts takes the place of the desktop's facility, so a test can read back
 * what register_hotkeys_with left behind and press a key by calling its stored handler. A set with
 * two equal combinations has to be refused with the previous set untouched, while a registration
 * that fails has to leave nothing registered. The last test joins both halves: a press goes
 * through the process-wide dispatch targets, which are set before the handler is called.
 */
#include "src/app/hotkeys.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop/accelerator.h"
#include "desktop/global_shortcuts.h"
#include "src/base/settings.h"

namespace {

// A shortcut facility that resolves through the real accelerator parser and refuses the keys in `taken`.
class FakeShortcuts : public desktop::GlobalShortcuts {
 public:
  // Matched by exact text, so an entry "f1" would not hold back "F1".
  std::set<std::string> taken;
  // Emptied by unregister_all, so it shows the set now in force and not a history.
  std::vector<std::string> registered;  // in registration order
  std::map<std::string, std::function<void()>> handlers;
  // Never reset, which lets a test tell an untouched set from one that was dropped and registered
  // again with the same keys.
  int unregister_calls = 0;

  // Keeps just the key symbol and the modifiers of the parse, so the spelling of the accelerator
  // is gone from the result.
  varnel::Result<desktop::KeyCombination> resolve(std::string_view accelerator) override {
    auto parsed = desktop::parse_accelerator(accelerator);
    if (!parsed) return varnel::fail(parsed.error());
    return desktop::KeyCombination{parsed->keysym, parsed->modifiers};
  }
  varnel::Status register_shortcut(std::string_view accelerator, std::function<void()> on_press) override {
    // Both refusals return before the containers change. "Hyper+Q" stops here without being listed
    // in `taken`.
    if (!resolve(accelerator)) return varnel::fail("does not parse");
    if (taken.count(std::string(accelerator)) != 0) return varnel::fail("held by another program");
    registered.emplace_back(accelerator);
    // The key is the text as given, so a test has to look up "Shift+F3" in that same spelling.
    handlers[std::string(accelerator)] = std::move(on_press);
    return varnel::ok();
  }
  void unregister_all() override {
    ++unregister_calls;
    registered.clear();
    handlers.clear();
  }
};

using Accelerators = std::array<std::string, 4>;
// The order is snip, pin, toggle pins, toggle click-through; the press test relies on it when
// "Shift+F3" has to count as toggle_pins.
const Accelerators kDefaults{"F1", "F3", "Shift+F3", "Alt+Shift+X"};

TEST(RegisterHotkeys, DefaultsRegisterInBindingOrder) {
  FakeShortcuts facility;
  ASSERT_TRUE(varnel::register_hotkeys_with(facility, kDefaults));
  EXPECT_EQ(facility.registered, (std::vector<std::string>{"F1", "F3", "Shift+F3", "Alt+Shift+X"}));
}

TEST(RegisterHotkeys, BindingOrderFollowsTheSettingsGroups) {
  varnel::HotkeySettings hotkeys;
  // A different letter for each field, so two swapped positions would show in the result.
  hotkeys.snip = "a";
  hotkeys.pin = "b";
  hotkeys.toggle_pins = "c";
  hotkeys.toggle_click_through = "d";
  EXPECT_EQ(varnel::hotkey_accelerators(hotkeys), (Accelerators{"a", "b", "c", "d"}));
}

struct DuplicateRow {
  const char* name;
  Accelerators accelerators;
};
// GoogleTest finds this by argument-dependent lookup and then prints the row's name instead of its
// raw bytes.
void PrintTo(const DuplicateRow& row, std::ostream* os) { *os << row.name; }

class RegisterHotkeysDuplicate : public ::testing::TestWithParam<DuplicateRow> {};

TEST_P(RegisterHotkeysDuplicate, RefusesAndKeepsThePreviousSet) {
  FakeShortcuts facility;
  ASSERT_TRUE(varnel::register_hotkeys_with(facility, kDefaults));
  // Taken after the first registration, which may itself unregister, so that the comparison below
  // measures the second call alone.
  const int unregisters = facility.unregister_calls;
  auto result = varnel::register_hotkeys_with(facility, GetParam().accelerators);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, varnel::HotkeyError::Kind::Duplicate);
  EXPECT_EQ(result.error().debug_text(), "Duplicate");
  EXPECT_EQ(facility.unregister_calls, unregisters);
  EXPECT_EQ(facility.registered, (std::vector<std::string>{"F1", "F3", "Shift+F3", "Alt+Shift+X"}));
}

// Each row holds one pair that means the same keys: "Ctrl+A" and "Control+a" differ in modifier
// name and letter case. "Foo+1" and "foo+1" do not parse, yet they match once lower-cased and so
// count as Duplicate, not as RegisterFailed.
INSTANTIATE_TEST_SUITE_P(SameCombination, RegisterHotkeysDuplicate,
                         ::testing::Values(DuplicateRow{"letter_case_3_and_4", {"F1", "F2", "Shift+F3", "shift+f3"}},
                                           DuplicateRow{"f3_and_lower_f3", {"F1", "F3", "f3", "Alt+Shift+X"}},
                                           DuplicateRow{"modifier_order",
                                                        {"Alt+Shift+X", "F3", "Shift+F3", "Shift+Alt+X"}},
                                           DuplicateRow{"modifier_spelling", {"Ctrl+A", "Control+a", "F5", "F6"}},
                                           DuplicateRow{"key_spelling", {"Control+Up", "Control+ArrowUp", "F5", "F6"}},
                                           DuplicateRow{"unparsed_equal_lower_case", {"Foo+1", "foo+1", "F5", "F6"}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(RegisterHotkeys, UnparsableAcceleratorLeavesNoHotkey) {
  FakeShortcuts facility;
  // "F1" is good and stands before the bad entry, so the empty list below shows that no part of a
  // failing set stays behind.
  auto result = varnel::register_hotkeys_with(facility, {"F1", "Hyper+Q", "F5", "F6"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (varnel::HotkeyError{varnel::HotkeyError::Kind::RegisterFailed, "Hyper+Q"}));
  EXPECT_TRUE(facility.registered.empty());
}

TEST(RegisterHotkeys, KeyHeldElsewhereFailsWithThatKeyAndLeavesNoHotkey) {
  FakeShortcuts facility;
  facility.taken = {"Shift+F3"};
  auto result = varnel::register_hotkeys_with(facility, kDefaults);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().accelerator, "Shift+F3");
  EXPECT_EQ(result.error().debug_text(), "RegisterFailed(\"Shift+F3\")");
  EXPECT_TRUE(facility.registered.empty());
}

TEST(HotkeyError, DebugTextEscapesTheAccelerator) {
  // The accelerator ends in a quote, a backslash and a newline; each has to come out as a
  // two-character escape.
  varnel::HotkeyError error{varnel::HotkeyError::Kind::RegisterFailed, "Shift+\"\\\n"};
  EXPECT_EQ(error.debug_text(), "RegisterFailed(\"Shift+\\\"\\\\\\n\")");
}

struct Counts {
  int snip = 0, pin = 0, toggle_pins = 0, click_through = 0, preferences = 0;
};

// The lambdas hold `counts` by reference, so it must outlive the targets. Their order has to match
// the fields of DispatchTargets.
varnel::DispatchTargets counting(Counts& counts) {
  return {[&] { ++counts.snip; }, [&] { ++counts.pin; }, [&] { ++counts.toggle_pins; }, [&] { ++counts.click_through; },
          [&] { ++counts.preferences; }};
}

TEST(Dispatch, RunsExactlyTheNamedAction) {
  Counts counts;
  const auto targets = counting(counts);
  for (const char* action : {"snip", "pin", "toggle-pins", "toggle-click-through", "preferences"}) {
    varnel::dispatch_to(&targets, action);
  }
  EXPECT_EQ(counts.snip, 1);
  EXPECT_EQ(counts.pin, 1);
  EXPECT_EQ(counts.toggle_pins, 1);
  EXPECT_EQ(counts.click_through, 1);
  EXPECT_EQ(counts.preferences, 1);
}

TEST(Dispatch, NamesThatAreNotExactRunNothing) {
  Counts counts;
  const auto targets = counting(counts);
  // Near misses: other letter case, a blank on either side, and an underscore where the action
  // name has a hyphen.
  for (const char* action : {"Snip", " snip", "snip ", "hide", "quit", "", "PIN", "toggle_pins"}) {
    varnel::dispatch_to(&targets, action);
  }
  EXPECT_EQ(counts.snip + counts.pin + counts.toggle_pins + counts.click_through + counts.preferences, 0);
  varnel::dispatch_to(nullptr, "snip");  // before the app is ready: logged only
}

TEST(Dispatch, RegisteredHotkeyPressDispatchesItsAction) {
  FakeShortcuts facility;
  ASSERT_TRUE(varnel::register_hotkeys_with(facility, kDefaults));
  // The process-wide cell is filled once and kept, so what it counts into lives as long.
  static Counts counts;
  varnel::set_dispatch_targets(counting(counts));
  // Differences are compared because the static counts carry over when the test is repeated in one
  // process.
  const Counts before = counts;
  facility.handlers.at("Shift+F3")();
  facility.handlers.at("F1")();
  EXPECT_EQ(counts.toggle_pins - before.toggle_pins, 1);
  EXPECT_EQ(counts.snip - before.snip, 1);
  EXPECT_EQ(counts.pin - before.pin, 0);
}

}  // namespace
