/*
 * Checks the parser that turns shortcut text into a key combination, and the writer that turns the
 * combination back into one fixed spelling. Two tables drive the parameterized tests: accepted
 * texts go through parse_accelerator and then canonical_accelerator, while refused texts must
 * already fail in the parse. Two plain tests then look at the parsed value itself, its equality
 * and its keysym, which a comparison of texts does not show.
 */
#include "desktop/accelerator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CanonicalRow {
  const char* name;
  const char* text;
  const char* canonical;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of a raw dump of its bytes.
void PrintTo(const CanonicalRow& row, std::ostream* os) { *os << row.name; }

class AcceleratorCanonical : public ::testing::TestWithParam<CanonicalRow> {};

TEST_P(AcceleratorCanonical, ParsesToCanonicalText) {
  const auto& row = GetParam();
  auto parsed = desktop::parse_accelerator(row.text);
  // Stops the test on a refusal, since the next line dereferences the result. The streamed message
  // is evaluated only on failure, so error() is not read from a successful parse.
  ASSERT_TRUE(parsed) << row.text << ": " << parsed.error();
  EXPECT_EQ(desktop::canonical_accelerator(*parsed), row.canonical);
}

// Modifiers come out in the order Control, Alt, Shift, Super whatever order they were typed in,
// and a repeat is dropped. In Control++ the last plus is the key itself and is written as Plus.
// Alt+Super is accepted with Super in the key's place, though Control+Shift is refused below. Row
// names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Accepted, AcceleratorCanonical,
    ::testing::Values(CanonicalRow{"default_snip", "F1", "F1"}, CanonicalRow{"default_pin", "F3", "F3"},
                      CanonicalRow{"default_toggle_pins", "Shift+F3", "Shift+F3"},
                      CanonicalRow{"default_click_through", "Alt+Shift+X", "Alt+Shift+X"},
                      CanonicalRow{"lower_case_letter", "alt+shift+x", "Alt+Shift+X"},
                      CanonicalRow{"modifier_order", "Shift+Alt+X", "Alt+Shift+X"},
                      CanonicalRow{"ctrl_spelling", "Ctrl+ArrowUp", "Control+ArrowUp"},
                      CanonicalRow{"x11_arrow_name", "Control+Up", "Control+ArrowUp"},
                      CanonicalRow{"shifted_character", "Shift+!", "Shift+!"},
                      CanonicalRow{"super_space", "Super+Space", "Super+Space"},
                      CanonicalRow{"meta_is_super", "Meta+space", "Super+Space"},
                      CanonicalRow{"space_character", "Super+ ", "Super+Space"},
                      CanonicalRow{"f_key_lower", "f3", "F3"}, CanonicalRow{"f24", "Control+F24", "Control+F24"},
                      CanonicalRow{"web_names", "Control+Alt+Shift+Super+PageDown", "Control+Alt+Shift+Super+PageDown"},
                      CanonicalRow{"x11_prior", "Prior", "PageUp"},
                      CanonicalRow{"enter_return", "Alt+Return", "Alt+Enter"},
                      CanonicalRow{"escape_short", "Shift+Esc", "Shift+Escape"},
                      CanonicalRow{"plus_key", "Control++", "Control+Plus"},
                      CanonicalRow{"digit", "Control+1", "Control+1"},
                      CanonicalRow{"os_key_recorded_as_super", "Alt+Super", "Alt+Super"},
                      CanonicalRow{"numpad", "Numpad5", "Numpad5"}, CanonicalRow{"tab", "Control+Tab", "Control+Tab"},
                      CanonicalRow{"latin1_letter", "Alt+é", "Alt+É"}, CanonicalRow{"non_latin", "Alt+ж", "Alt+ж"},
                      CanonicalRow{"repeated_modifier", "Shift+Shift+A", "Shift+A"},
                      CanonicalRow{"media_key", "Control+MediaPlayPause", "Control+MediaPlayPause"},
                      CanonicalRow{"volume_key", "audiovolumeup", "AudioVolumeUp"}),
    [](const auto& row) { return std::string(row.param.name); });

struct RejectedRow {
  const char* name;
  const char* text;
};
void PrintTo(const RejectedRow& row, std::ostream* os) { *os << row.name; }

class AcceleratorRejected : public ::testing::TestWithParam<RejectedRow> {};

TEST_P(AcceleratorRejected, DoesNotParse) {
  EXPECT_FALSE(desktop::parse_accelerator(GetParam().text)) << GetParam().text;
}

// An empty part before the key is refused, so Alt++X fails although Control++ parses. F0, F01 and
// F36 are refused while F24 is accepted above. The byte C3 opens a two-byte UTF-8 sequence whose
// second byte is absent here.
INSTANTIATE_TEST_SUITE_P(
    Refused, AcceleratorRejected,
    ::testing::Values(RejectedRow{"empty", ""}, RejectedRow{"unknown_key", "Control+Banana"},
                      RejectedRow{"unknown_modifier", "Hyper+X"}, RejectedRow{"modifier_only", "Control+Shift"},
                      RejectedRow{"trailing_plus_after_letter", "Alt+X+"}, RejectedRow{"empty_modifier", "Alt++X"},
                      RejectedRow{"leading_plus", "+X"}, RejectedRow{"leading_blank", " F1"}, RejectedRow{"f0", "F0"},
                      RejectedRow{"f36", "F36"}, RejectedRow{"f_leading_zero", "F01"},
                      RejectedRow{"two_characters", "Control+AB"}, RejectedRow{"control_character", "Alt+\t"},
                      RejectedRow{"broken_utf8", "Alt+\xC3"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Accelerator, SameCombinationInAnotherSpellingIsEqual) {
  EXPECT_EQ(*desktop::parse_accelerator("Shift+Alt+x"), *desktop::parse_accelerator("Alt+Shift+X"));
  EXPECT_EQ(*desktop::parse_accelerator("ctrl+up"), *desktop::parse_accelerator("Control+ArrowUp"));
  EXPECT_NE(*desktop::parse_accelerator("Shift+F3"), *desktop::parse_accelerator("F3"));
  EXPECT_NE(*desktop::parse_accelerator("Alt+X"), *desktop::parse_accelerator("Super+X"));
}

// The stored keysym does not depend on the case typed: X is held as the code of x, although the
// canonical text shows a capital.
TEST(Accelerator, LettersHoldTheLowerCaseKeysym) {
  EXPECT_EQ(desktop::parse_accelerator("X")->keysym, static_cast<std::uint32_t>('x'));
  EXPECT_EQ(desktop::parse_accelerator("!")->keysym, static_cast<std::uint32_t>('!'));
}

}  // namespace
