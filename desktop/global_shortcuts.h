#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/result.h"

namespace desktop {

// One physical key combination as the X server sees it: a key code and the modifier mask (lock modifiers aside).
struct KeyCombination {
  unsigned keycode = 0;
  unsigned modifiers = 0;
  friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

// System-wide keyboard shortcuts. Main thread only (the thread that runs the default GLib main context): handlers
// are called there, once per key press; releases and auto-repeat run nothing.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // The key combination an accelerator (see parse_accelerator) stands for on this display.
  virtual varnel::Result<KeyCombination> resolve(std::string_view accelerator) = 0;

  // Grabs the accelerator's combination for the whole desktop and calls on_press for each press. Fails with a
  // text naming the accelerator when it does not parse, has no key on this keyboard, is already registered here,
  // or is held by another program; nothing stays grabbed for it then.
  virtual varnel::Status register_shortcut(std::string_view accelerator, std::function<void()> on_press) = 0;

  // Releases every combination registered here.
  virtual void unregister_all() = 0;
};

// Told, on the main thread, of each registration whose key a change of the keyboard's mapping moved: its new key
// combination, or why it has none now (no key for it, or held by another program, told on every refused try). It runs
// nothing until a later change gives it a key again.
using KeymapFollowed = std::function<void(std::string_view accelerator, const varnel::Result<KeyCombination>&)>;

// Global shortcuts through X11 key grabs on the root window of `display_name` (null: $DISPLAY), on a connection of
// their own whose events the default GLib main context delivers. The grabs follow the keyboard's mapping when it
// changes; `on_keymap` (optional) hears of each one that moved. Fails when the display cannot be opened.
varnel::Result<std::unique_ptr<GlobalShortcuts>> open_x11_global_shortcuts(const char* display_name = nullptr,
                                                                           KeymapFollowed on_keymap = {});

}  // namespace desktop
