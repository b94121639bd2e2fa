#pragma once

#include <cstdint>
#include <string>

#include "kit/result.h"
#include "src/base/page_records.h"
#include "src/capture/windows.h"
#include "src/scroll/scroll_state.h"

// The shade and the HUD of a scrolling capture, and the start that opens them.
namespace varnel {

// A logical rectangle.
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalRect&, const LogicalRect&) = default;
};

// Where the HUD goes for a region (global physical pixels) on its display: beside the region, never over it,
// sized in physical pixels by the display's scale; `others` lets it move to another display when the region
// leaves no room on its own; `aside` (ScrollChoices::windows_aside): 336 x 292 beside the display. Pure.
LogicalRect scroll_hud_rect(const ScrollRegion& region, const MonitorInfo& display, bool aside,
                            const std::vector<MonitorInfo>& others = {});

// The part of the region the panel at `hud` leaves clear (the wider side of it), the region itself when the panel
// lies outside it. Pure.
ScrollRegion region_beside_hud(const ScrollRegion& region, const LogicalRect& hud, double scale);

// The shade's URL query value "x,y,w,h" in logical pixels of the display. Pure.
std::string shade_hole_param(const ScrollRegion& region, const MonitorInfo& display);

// Builds the hidden HUD window for that region. Main thread.
Status create_scroll_hud(const ScrollRegion& region, const MonitorInfo& display, const std::string& language);
// The panel's page asks for its status once its key handler is in place: a pending panel is shown then. Any
// thread.
void scroll_hud_page_listens();

// Starts a capture of `rect` (display-relative physical pixels) on that display. Any thread.
bool scroll_start_capture(const Rect& rect, std::uint64_t display_id);

// Copies the delivered image to the clipboard and ends the snip session; false when there is none or the copy
// failed (the image then stays for another try). Any thread but the main thread.
bool scroll_copy();

// Builds the hidden HUD window for `rect` (display-relative physical pixels) of that display; fails for an
// unknown display. Main thread.
Status create_scroll_hud_on_display(std::uint64_t display_id, const Rect& rect, const std::string& language);

}  // namespace varnel
