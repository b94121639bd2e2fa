#pragma once

#include <cstdint>

// How the scrolling capture behaves where the end-to-end tests need it to differ, chosen once at start by the
// application (src/app picks the test mode's variants from the test hooks). The defaults are the product's.
namespace varnel {

struct ScrollChoices {
  // The stitcher's wait after a scroll before the next grab.
  std::uint64_t settle_ms = 200;
  // The shade and the HUD sit beside the display at fixed sizes instead of around the region.
  bool windows_aside = false;
  // A capture scrolls a synthetic image instead of the screen, and a finished one is reported to the test report
  // and copied at once.
  bool scripted = false;
};

// Replaces the choices. At start, before the first capture (and by tests). Any thread.
void set_scroll_choices(ScrollChoices choices);
// A copy of the current choices (the defaults until set). Any thread.
ScrollChoices scroll_choices();

}  // namespace varnel
