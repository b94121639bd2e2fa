#pragma once

#include <optional>
#include <string>

#include "src/capture/display_geometry.h"

// How the pins behave where the end-to-end tests need it to differ, chosen once at start by the application
// (src/app picks the test mode's variants from the test hooks). The defaults are the product's.
namespace varnel {

// Where the pins' host window is built.
enum class PinHostPlacement {
  OverScreen,    // over the monitors (pin_host_rect)
  Fixed,         // 900 x 700 at (760, 80), whatever the monitors
  BesideScreen,  // the rectangle OverScreen gives, moved right past itself by 100 and down by 40
};

struct PinChoices {
  // Where a new pin is placed instead of at the pointer.
  std::optional<PixelPoint> cursor;
  PinHostPlacement host_placement = PinHostPlacement::OverScreen;
  // With the pointer over no pin, the click-through toggle takes the topmost pin.
  bool click_through_takes_topmost = false;
  // Before a pin start reads the clipboard, it empties it, then writes this text to it.
  bool clear_clipboard_first = false;
  std::optional<std::string> clipboard_text;
  // Exports go into this folder, "pin-" before the proposed name, without a dialog; an empty folder refuses every
  // export. None: the save dialog.
  std::optional<std::string> export_folder;
};

// Replaces the choices. At start, before the first pin (and by tests). Any thread.
void set_pin_choices(PinChoices choices);
// A copy of the current choices (the defaults until set). Any thread.
PinChoices pin_choices();

}  // namespace varnel
