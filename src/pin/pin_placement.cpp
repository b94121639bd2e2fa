/*
 * Computes the host window's rectangle, a new pin's bounds and the conversion of a pixel point to
 * host coordinates. It keeps no state: each result follows from the arguments alone. Physical
 * pixels are divided by a display scale, and the integer rectangles are rounded and summed with
 * saturating helpers, so extreme coordinates do not overflow there.
 */
#include "src/pin/pin_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kit/utf8.h"
#include "src/pin/pin_state.h"

namespace varnel {

namespace {

// NaN fails the comparison and infinity the second test, so callers can divide by the result.
double usable_scale(double s) { return s > 0 && std::isfinite(s) ? s : 1.0; }

std::optional<std::int64_t> parse_i64(std::string_view piece) {
  piece = kit::trim_unicode_white_space(piece);
  bool negative = false;
  if (piece.starts_with('-') || piece.starts_with('+')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  // Eighteen digits stay below the 64-bit limit of about 9.2e18, so neither the loop nor the
  // negation can overflow. The sign is not counted.
  if (piece.empty() || piece.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

Rect pin_host_rect(const std::vector<MonitorInfo>& monitors) {
  if (monitors.empty()) return {0, 0, 1, 1};
  const double s = usable_scale(monitors.front().scale);
  double left = std::numeric_limits<double>::max();
  double top = left;
  double right = std::numeric_limits<double>::lowest();
  double bottom = right;
  // Edges round outwards so that no partly covered pixel is lost: a width of 1366 at scale 1.25 is
  // 1092.8 and ends at 1093.
  for (const MonitorInfo& m : monitors) {
    left = std::min(left, std::floor(static_cast<double>(m.x) / s));
    top = std::min(top, std::floor(static_cast<double>(m.y) / s));
    right = std::max(right, std::ceil(static_cast<double>(m.x + m.width) / s));
    bottom = std::max(bottom, std::ceil(static_cast<double>(m.y + m.height) / s));
  }
  const std::int64_t x = round_sat(left);
  const std::int64_t y = round_sat(top);
  return {x, y, std::max<std::int64_t>(sat_sub(round_sat(right), x), 1),
          std::max<std::int64_t>(sat_sub(round_sat(bottom), y), 1)};
}

std::optional<PixelPoint> parse_pin_cursor(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto x = parse_i64(text.substr(0, comma));
  const auto y = parse_i64(text.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return PixelPoint{*x, *y};
}

PinPlacement place_pin(std::int64_t img_w, std::int64_t img_h, const std::vector<MonitorInfo>& monitors,
                       const std::optional<std::pair<Rect, std::uint64_t>>& last_capture, PixelPoint cursor) {
  if (last_capture) {
    const auto& [rect, display_id] = *last_capture;
    const auto display = std::ranges::find_if(monitors, [&](const MonitorInfo& m) { return m.id == display_id; });
    // Equal size is the only sign that the image is that capture. The region is relative to its
    // display, so the origin is added before dividing: display x 1920 plus region x 300 at scale
    // 1.5 gives 1480.
    if (display != monitors.end() && rect.width == img_w && rect.height == img_h) {
      const double s = usable_scale(display->scale);
      return {{round_sat(static_cast<double>(display->x + rect.x) / s),
               round_sat(static_cast<double>(display->y + rect.y) / s),
               std::max(round_sat(static_cast<double>(rect.width) / s), kMinPinSide),
               std::max(round_sat(static_cast<double>(rect.height) / s), kMinPinSide)},
              "capture",
              s};
    }
  }
  MonitorInfo display{0, 0, 1920, 1080, 1, 1.0};
  if (!monitors.empty()) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (const MonitorInfo& m : monitors) {
      // Zero inside the display, else the distance to its last pixel: x 1925 against 0 to 1919
      // gives 6. On a tie the earlier display stays.
      const std::int64_t dx =
          cursor.x < m.x ? m.x - cursor.x : (cursor.x >= m.x + m.width ? cursor.x - (m.x + m.width - 1) : 0);
      const std::int64_t dy =
          cursor.y < m.y ? m.y - cursor.y : (cursor.y >= m.y + m.height ? cursor.y - (m.y + m.height - 1) : 0);
      const std::int64_t distance = sat_add(dx, dy);
      if (distance < best) {
        best = distance;
        display = m;
      }
    }
  }
  const double s = usable_scale(display.scale);
  const std::int64_t dx = round_sat(static_cast<double>(display.x) / s);
  const std::int64_t dy = round_sat(static_cast<double>(display.y) / s);
  const std::int64_t dw = round_sat(static_cast<double>(display.width) / s);
  const std::int64_t dh = round_sat(static_cast<double>(display.height) / s);
  // An image larger than the display is cut to its size: 4000 pixels at scale 2 ask for 2000, but
  // a display 1920 pixels wide allows 960.
  const std::int64_t width = std::min(std::max(round_sat(static_cast<double>(img_w) / s), kMinPinSide), dw);
  const std::int64_t height = std::min(std::max(round_sat(static_cast<double>(img_h) / s), kMinPinSide), dh);
  const std::int64_t px = round_sat(static_cast<double>(cursor.x) / s);
  const std::int64_t py = round_sat(static_cast<double>(cursor.y) / s);
  // Pulls the pin back inside the display: cursor 900, width 200 and display width 960 give 760.
  // The inner max keeps the upper bound from falling below the lower, which std::clamp requires.
  const std::int64_t x = std::clamp(px, dx, std::max(dx, sat_sub(sat_add(dx, dw), width)));
  const std::int64_t y = std::clamp(py, dy, std::max(dy, sat_sub(sat_add(dy, dh), height)));
  // The cap above can go below the minimum side on a tiny display, so it is applied again.
  return {{x, y, std::max(width, kMinPinSide), std::max(height, kMinPinSide)}, "cursor", s};
}

HostPoint to_host_point(double px, double py, double outer_x, double outer_y, double scale, const Rect& host) {
  const double s = usable_scale(scale);
  // The offset inside the window is scaled before the host origin is added: (500 - 200) / 1.5 -
  // 100 = 100.
  return {(px - outer_x) / s + static_cast<double>(host.x), (py - outer_y) / s + static_cast<double>(host.y)};
}

}  // namespace varnel
