#pragma once

#include <chrono>
#include <optional>
#include <string>

// How the snip session behaves where the end-to-end tests need it to differ, chosen once at start by the
// application (src/app picks the test mode's variants from the test hooks). The defaults are the product's.
namespace varnel {

struct SnipChoices {
  // Overlays cover their display and take the pointer; false puts each beside its display and lets the pointer
  // through.
  bool overlays_cover_displays = true;
  // A revealed overlay under the pointer takes the keyboard.
  bool overlay_takes_keyboard = true;
  // An overlay's ready call reveals it; false leaves it to its reveal deadline.
  bool reveal_on_ready = true;
  // How long an overlay waits for its page before it is revealed anyway.
  std::chrono::milliseconds overlay_reveal_timeout{std::chrono::seconds(3)};
  // The renderer watchdog's threshold.
  std::chrono::milliseconds watchdog_threshold{std::chrono::seconds(5)};
  // Renderer heartbeats and the engine's word on the pages count; false ignores both, so the watchdog ends the
  // session as stuck.
  bool renderer_signs_heard = true;
  // The element query answers this fixture (JSON, as the page would receive it) instead of asking the desktop.
  std::optional<std::string> element_fixture;
  // Saves go into this folder, "quick-" or "dialog-" before the file name, without a dialog and never replacing a
  // file; an empty folder refuses every save. None: the dialog or the quick-save template.
  std::optional<std::string> save_folder;
};

// Replaces the choices. At start, before the first session (and by tests). Any thread.
void set_snip_choices(SnipChoices choices);
// A copy of the current choices (the defaults until set). Any thread.
SnipChoices snip_choices();

}  // namespace varnel
