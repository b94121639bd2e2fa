/*
 * Turns environment variables into a TestHooks value and keeps one such value for the process.
 * read_test_hooks fills it from whichever environment it is given, through small readers for
 * flags, text and milliseconds. test_hooks and reload_test_hooks share one function-local static,
 * and a reload assigns over that same object, so references handed out earlier see the new values.
 */
#include "src/app/test_hooks.h"

#include <algorithm>
#include <limits>

namespace varnel {
namespace {

bool is_one(const paths::Environment& env, std::string_view name) {
  const auto value = env.get(name);
  return value && *value == "1";
}

std::optional<std::string> non_empty(const paths::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// parse_millis of the variable, or `fallback` when it is unset or does not parse.
std::chrono::milliseconds millis(const paths::Environment& env, std::string_view name,
                                 std::chrono::milliseconds fallback) {
  const auto raw = env.get(name);
  if (!raw) return fallback;
  const std::optional<std::uint64_t> value = parse_millis(*raw);
  if (!value) return fallback;
  // A count too large for the clock's type is as good as forever.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
  // The cap is 9223372036854 ms, which still fits a signed 64-bit count once converted to
  // nanoseconds.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*value, kMax)));
}

TestHooks& process_hooks() {
  static TestHooks hooks = read_test_hooks(paths::process_environment());
  return hooks;
}

}  // namespace

std::optional<std::uint64_t> parse_millis(std::string_view text) {
  // Only one sign is dropped: "++5" fails at the second plus, and a lone "+" is caught by the
  // empty check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, because unsigned arithmetic would wrap silently: at
    // 1844674407370955161 a next digit of 5 gives exactly the 64-bit maximum, while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

TestHooks read_test_hooks(const paths::Environment& env) {
  TestHooks hooks;
  hooks.test_mode = is_one(env, "E2E");
  hooks.report_path = non_empty(env, "E2E_REPORT");
  hooks.autosnip = is_one(env, "E2E_AUTOSNIP");
  hooks.pin = is_one(env, "E2E_PIN");
  hooks.open_settings = is_one(env, "E2E_OPEN_SETTINGS");
  hooks.sync_push = is_one(env, "E2E_SYNC_PUSH");
  hooks.scroll = is_one(env, "E2E_SCROLL");
  hooks.overlay_cover = is_one(env, "E2E_OVERLAY_COVER");
  hooks.overlay_no_ready = is_one(env, "E2E_OVERLAY_NO_READY");
  hooks.watchdog_stall = is_one(env, "E2E_WATCHDOG_STALL");
  // The field's own default goes in as the fallback, so an unset or malformed variable leaves it
  // unchanged.
  hooks.watchdog_threshold = millis(env, "E2E_WATCHDOG_MS", hooks.watchdog_threshold);
  hooks.overlay_reveal_timeout = millis(env, "E2E_OVERLAY_REVEAL_MS", hooks.overlay_reveal_timeout);
  hooks.uia_element = non_empty(env, "E2E_UIA_ELEMENT");
  hooks.save_dir = non_empty(env, "E2E_SAVE_DIR");
  hooks.soak = is_one(env, "E2E_SOAK");
  hooks.empty_clipboard = is_one(env, "E2E_EMPTY_CLIPBOARD");
  hooks.pin_text = non_empty(env, "E2E_PIN_TEXT");
  hooks.pin_cursor = non_empty(env, "E2E_PIN_CURSOR");
  return hooks;
}

const TestHooks& test_hooks() { return process_hooks(); }

void reload_test_hooks() { process_hooks() = read_test_hooks(paths::process_environment()); }

}  // namespace varnel
