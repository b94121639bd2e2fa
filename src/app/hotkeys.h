#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "kit/result.h"

namespace desktop {
class GlobalShortcuts;
}

namespace varnel {

struct HotkeySettings;  // src/settings.h

// Why register_hotkeys refused a set of accelerators.
struct HotkeyError {
  enum class Kind { Duplicate, RegisterFailed };
  Kind kind = Kind::Duplicate;
  // The accelerator text as the settings hold it (RegisterFailed only).
  std::string accelerator;

  // "Duplicate", or RegisterFailed("Shift+F3") with the accelerator as a quoted, escaped string.
  std::string debug_text() const;
  friend bool operator==(const HotkeyError&, const HotkeyError&) = default;
};

// The operations behind the five dispatched actions; an empty function does nothing.
struct DispatchTargets {
  std::function<void()> snip;                  // "snip"
  std::function<void()> pin;                   // "pin"
  std::function<void()> toggle_pins;           // "toggle-pins"
  std::function<void()> toggle_click_through;  // "toggle-click-through"
  std::function<void()> preferences;           // "preferences"
};

// Fills the process-wide dispatch cell once (the set-up hook does, once the application handle exists); later
// calls are ignored. Until then dispatch logs "dispatch before app ready" and runs nothing. Any thread.
void set_dispatch_targets(DispatchTargets targets);

// Runs the action named exactly (byte for byte) "snip", "pin", "toggle-pins", "toggle-click-through" or
// "preferences" synchronously on the calling thread; any other name is logged at debug and ignored. Any thread.
void dispatch(std::string_view action);

// dispatch against the given targets (null: "before app ready"); what dispatch does, for tests.
void dispatch_to(const DispatchTargets* targets, std::string_view action);

// Lets go of every global hotkey, so their keys reach the focused window (the settings page's hotkey recorder).
// resume_hotkeys (or a later register_hotkeys) takes them again. Main thread.
void pause_hotkeys();
Result<void, HotkeyError> resume_hotkeys(const HotkeySettings& hotkeys);

// The four accelerators in binding order: snip, pin, togglePins, toggleClickThrough.
std::array<std::string, 4> hotkey_accelerators(const HotkeySettings& hotkeys);

// Binds the four accelerators to "snip", "pin", "toggle-pins" and "toggle-click-through" through the global-shortcut
// facility, press only. Two accelerators naming the same key combination (letter case, modifier order or spelling
// aside) give Duplicate and change nothing; a failed parse or grab gives RegisterFailed with that accelerator and
// leaves no hotkey registered. Main thread only; the X11 facility is opened on first use.
Result<void, HotkeyError> register_hotkeys(const HotkeySettings& hotkeys);

// register_hotkeys against the given facility (tests pass their own). Main thread only.
Result<void, HotkeyError> register_hotkeys_with(desktop::GlobalShortcuts& facility,
                                                const std::array<std::string, 4>& accelerators);

}  // namespace varnel
