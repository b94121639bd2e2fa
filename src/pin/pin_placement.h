#pragma once
// Where pins and their host window go: pure geometry over the display list, no windows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/page_records.h"
#include "src/capture/windows.h"
#include "src/capture/display_geometry.h"

namespace varnel {

// The host window's rectangle in host coordinates: the union of the displays, each divided by the first
// display's scale; 0, 0, 1, 1 without displays.
Rect pin_host_rect(const std::vector<MonitorInfo>& monitors);

// E2E_PIN_CURSOR: two signed integers separated by ","; none otherwise.
std::optional<PixelPoint> parse_pin_cursor(std::string_view text);

struct PinPlacement {
  Rect bounds;            // host coordinates, each side at least 40
  std::string placement;  // "capture" or "cursor"
  double scale = 1.0;     // the display scale used
};

// A new pin of img_w x img_h pixels: over the last capture when the sizes match and its display is listed,
// else at the cursor inside the display nearest to it.
PinPlacement place_pin(std::int64_t img_w, std::int64_t img_h, const std::vector<MonitorInfo>& monitors,
                       const std::optional<std::pair<Rect, std::uint64_t>>& last_capture, PixelPoint cursor);

// A point in physical pixels in host coordinates, given the host window's outer position (pixels), scale and
// rectangle in host coordinates.
struct HostPoint {
  double x = 0;
  double y = 0;
};
HostPoint to_host_point(double px, double py, double outer_x, double outer_y, double scale, const Rect& host);

}  // namespace varnel
