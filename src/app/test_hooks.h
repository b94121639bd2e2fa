#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/paths.h"

// The test hooks: the E2E* environment variables the end-to-end tests set to steer the program. They are read here
// and nowhere else, once per process at the first use. Only the composition root asks test_hooks(): at start it
// turns them into the subsystems' choices (test_mode.h); the subsystems never see them.
namespace varnel {

struct TestHooks {
  // Test mode: E2E holds exactly "1".
  bool test_mode = false;
  // E2E_REPORT when set and not empty: the file the test report lines are appended to.
  std::optional<std::string> report_path;

  // Scenarios started after start-up in test mode, each when its variable is exactly "1".
  bool autosnip = false;       // E2E_AUTOSNIP
  bool pin = false;            // E2E_PIN
  bool open_settings = false;  // E2E_OPEN_SETTINGS
  bool sync_push = false;      // E2E_SYNC_PUSH
  bool scroll = false;         // E2E_SCROLL (also: the scrolling capture's test shortcuts, with test_mode)

  // Snip session: each when its variable is exactly "1".
  bool overlay_cover = false;     // E2E_OVERLAY_COVER: overlays keep their real placement and input
  bool overlay_no_ready = false;  // E2E_OVERLAY_NO_READY: an overlay's ready call does not reveal it
  bool watchdog_stall = false;    // E2E_WATCHDOG_STALL: renderer heartbeats are ignored
  // E2E_WATCHDOG_MS: the renderer watchdog's threshold; 5 s when unset or not a plain count.
  std::chrono::milliseconds watchdog_threshold{std::chrono::seconds(5)};
  // E2E_OVERLAY_REVEAL_MS: how long an overlay waits for its page before it is revealed anyway; 3 s when unset
  // or not a plain count.
  std::chrono::milliseconds overlay_reveal_timeout{std::chrono::seconds(3)};
  // E2E_UIA_ELEMENT when set and not empty: the element fixture answered instead of querying the desktop.
  std::optional<std::string> uia_element;

  // E2E_SAVE_DIR when set and not empty: the folder saves and pin exports go to in test mode (without it, test
  // mode refuses them).
  std::optional<std::string> save_dir;

  // Pins: the flags when their variable is exactly "1".
  bool soak = false;             // E2E_SOAK
  bool empty_clipboard = false;  // E2E_EMPTY_CLIPBOARD
  // E2E_PIN_TEXT when set and not empty: written to the clipboard before a pin reads it.
  std::optional<std::string> pin_text;
  // E2E_PIN_CURSOR when set and not empty, as written (parsed when the pins' choices are made).
  std::optional<std::string> pin_cursor;
};

// The hooks as `env` holds them; a value that is not valid UTF-8 counts as unset. Pure.
TestHooks read_test_hooks(const paths::Environment& env);

// The process's hooks, read from its environment at the first call. Any thread.
const TestHooks& test_hooks();

// Reads the process environment again: for unit tests that setenv between cases. Call it after changing the
// environment and before the code under test runs; never while other threads may read the hooks.
void reload_test_hooks();

// A decimal count of milliseconds: digits only, one leading "+" allowed; none for anything else (empty, sign,
// spaces, other characters, beyond 64 bits).
std::optional<std::uint64_t> parse_millis(std::string_view text);

}  // namespace varnel
