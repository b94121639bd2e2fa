/*
 * Checks how environment variables turn into a TestHooks value. Most tests hand read_test_hooks a
 * MapEnvironment, which keeps the real environment out of the result; the test of the process-wide
 * hooks has to change the real one and puts it back. Values that do not qualify never raise an
 * error: a flag stays off, a text counts as unset and a timeout takes its default.
 */
#include "src/app/test_hooks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "src/base/paths.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;
using paths::MapEnvironment;

TEST(TestHooks, FlagsAreExactlyOne) {
  // Pairs each variable with a pointer to its member, so that one loop applies the same rule to
  // each flag.
  const std::pair<const char*, bool TestHooks::*> kFlags[] = {
      {"E2E", &TestHooks::test_mode},
      {"E2E_AUTOSNIP", &TestHooks::autosnip},
      {"E2E_PIN", &TestHooks::pin},
      {"E2E_OPEN_SETTINGS", &TestHooks::open_settings},
      {"E2E_SYNC_PUSH", &TestHooks::sync_push},
      {"E2E_SCROLL", &TestHooks::scroll},
      {"E2E_OVERLAY_COVER", &TestHooks::overlay_cover},
      {"E2E_OVERLAY_NO_READY", &TestHooks::overlay_no_ready},
      {"E2E_WATCHDOG_STALL", &TestHooks::watchdog_stall},
      {"E2E_SOAK", &TestHooks::soak},
      {"E2E_EMPTY_CLIPBOARD", &TestHooks::empty_clipboard},
  };
  for (const auto& [name, flag] : kFlags) {
    EXPECT_TRUE(read_test_hooks(MapEnvironment{{name, "1"}}).*flag) << name;
    EXPECT_FALSE(read_test_hooks(MapEnvironment{}).*flag) << name;
    // Near misses of "1": nothing is trimmed or read as a number, and a byte that is not valid
    // UTF-8 is just another wrong value.
    for (const char* value : {"true", "01", " 1", "1 ", "", "\xff"})
      EXPECT_FALSE(read_test_hooks(MapEnvironment{{name, value}}).*flag) << name << " = " << value;
    // Each flag is its own variable.
    EXPECT_FALSE(read_test_hooks(MapEnvironment{{"E2E_OTHER", "1"}}).*flag) << name;
  }
}

TEST(TestHooks, TextsCountEmptyAsUnset) {
  const std::pair<const char*, std::optional<std::string> TestHooks::*> kTexts[] = {
      {"E2E_REPORT", &TestHooks::report_path},      {"E2E_SAVE_DIR", &TestHooks::save_dir},
      {"E2E_PIN_TEXT", &TestHooks::pin_text},       {"E2E_PIN_CURSOR", &TestHooks::pin_cursor},
      {"E2E_UIA_ELEMENT", &TestHooks::uia_element},
  };
  for (const auto& [name, text] : kTexts) {
    // The inner and leading blanks and the final slash have to survive, as the text is taken over
    // unchanged.
    EXPECT_EQ(read_test_hooks(MapEnvironment{{name, " a b/"}}).*text, " a b/") << name;
    EXPECT_EQ(read_test_hooks(MapEnvironment{{name, ""}}).*text, std::nullopt) << name;
    EXPECT_EQ(read_test_hooks(MapEnvironment{}).*text, std::nullopt) << name;
  }
}

TEST(TestHooks, TimeoutsFallBackUnlessPlainCounts) {
  struct Row {
    const char* value;
    std::chrono::milliseconds watchdog, reveal;
  };
  // "+0" is a valid count and gives a wait of zero, not the default. "-5" and "5s" are no plain
  // counts, so the two timeouts go back to their own defaults of 5 and 3 seconds.
  const Row kRows[] = {
      {"250", 250ms, 250ms}, {"+0", 0ms, 0ms}, {"-5", 5s, 3s},
      {"5s", 5s, 3s},        {"", 5s, 3s},     {"99999999999999999999", 5s, 3s},  // beyond 64 bits
  };
  for (const Row& row : kRows) {
    const TestHooks hooks =
        read_test_hooks(MapEnvironment{{"E2E_WATCHDOG_MS", row.value}, {"E2E_OVERLAY_REVEAL_MS", row.value}});
    EXPECT_EQ(hooks.watchdog_threshold, row.watchdog) << row.value;
    EXPECT_EQ(hooks.overlay_reveal_timeout, row.reveal) << row.value;
  }
  const TestHooks unset = read_test_hooks(MapEnvironment{});
  EXPECT_EQ(unset.watchdog_threshold, 5s);
  EXPECT_EQ(unset.overlay_reveal_timeout, 3s);
  // A count too large for the clock is clamped, never wrapped to a short or negative wait.
  EXPECT_GT(read_test_hooks(MapEnvironment{{"E2E_WATCHDOG_MS", "18446744073709551615"}}).watchdog_threshold,
            std::chrono::hours(24 * 365));
}

TEST(TestHooks, ProcessHooksChangeOnlyOnReload) {
  const char* saved = ::getenv("E2E_SOAK");
  // Copied at once, because setenv and unsetenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("E2E_SOAK", "1", 1);
  // Needed before the first check, as the hooks may already have been read earlier in this
  // process.
  reload_test_hooks();
  EXPECT_TRUE(test_hooks().soak);
  ::unsetenv("E2E_SOAK");
  EXPECT_TRUE(test_hooks().soak);  // read once: the environment is not consulted again
  reload_test_hooks();
  EXPECT_FALSE(test_hooks().soak);
  // When the variable was unset at the start, the unsetenv above has already restored it. The
  // reload that follows brings the kept hooks back in line for later tests.
  if (before) ::setenv("E2E_SOAK", before->c_str(), 1);
  reload_test_hooks();
}

struct MillisRow {
  const char* name;
  const char* text;
  // Empty for a refused text, which keeps it apart from a valid count of 0.
  std::optional<std::uint64_t> expected;
};

class MillisTest : public ::testing::TestWithParam<MillisRow> {};

TEST_P(MillisTest, ReadsPlainCountsOnly) { EXPECT_EQ(parse_millis(GetParam().text), GetParam().expected); }

// One leading plus is accepted, a second is not. 18446744073709551615 is the largest 64-bit count;
// one more has to be refused and must not wrap round to 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, MillisTest,
    ::testing::Values(MillisRow{"plain", "250", 250}, MillisRow{"zero", "0", 0}, MillisRow{"plus", "+1500", 1500},
                      MillisRow{"empty", "", std::nullopt}, MillisRow{"plus_only", "+", std::nullopt},
                      MillisRow{"negative", "-5", std::nullopt}, MillisRow{"letters", "abc", std::nullopt},
                      MillisRow{"space", " 5", std::nullopt}, MillisRow{"two_plus", "++5", std::nullopt},
                      MillisRow{"max", "18446744073709551615", 18446744073709551615ull},
                      MillisRow{"overflow", "18446744073709551616", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnel
