#pragma once

// The arithmetic of displays, points and pixels behind the capture code: pure functions over plain records, no
// X server. Global pixels: a display whose top-left corner is at (x, y) points with scale s has its pixel origin
// at (x * s, y * s). Rounding is to the nearest integer, halves away from zero.

#include "native/vnl.h"
#include "src/base/page_records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// One display as the capture code sees it, in global pixels.
struct DisplayInfo {
  std::string name;    // "DISPLAY" followed by the shim's display id
  std::int64_t x = 0;  // pixel origin: round(point x * scale)
  std::int64_t y = 0;
  std::int64_t width = 0;  // pixel size: round(point size * scale), at least 1
  std::int64_t height = 0;
  double scale = 1.0;  // pixels per point, never below 1.0
  bool operator==(const DisplayInfo&) const = default;
};

struct PixelPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

// Nearest integer, halves away from zero; held at the 64-bit limits (0 for NaN) instead of overflowing.
std::int64_t round_half_away(double value);

// Sums and differences of pixel numbers that may come from pages or test hooks: held at the 64-bit limits instead
// of overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);

// The display id of a name: the number after the last "DISPLAY" when it is a non-zero signed 64-bit decimal
// (optional sign, digits only); else 1 for an empty name, else the byte sum of the name (at least 1).
std::int64_t display_id_from_name(std::string_view name);

// The displays of the shim's records, sorted by x then y (stable).
std::vector<DisplayInfo> displays_from_shim(std::span<const ShimDisplay> displays);

// The scale of the first display containing (x, y) (left/top inclusive, right/bottom exclusive); the first
// display when none does; 1.0 without displays; a scale of 0 or below counts as 1.0. With `pixel_rects` each
// display's rectangle is its point rectangle times its own scale, else its point rectangle.
double scale_at(std::span<const ShimDisplay> displays, double x, double y, bool pixel_rects);

// The cursor at (x, y) global points in global pixels.
PixelPoint cursor_to_pixels(std::span<const ShimDisplay> displays, double x, double y);

// A rectangle of global points in global pixels: the origin scaled by the display under the top-left corner, the
// size by the display under the centre; none when the width or height rounds below 1.
std::optional<Rect> points_rect_to_pixels(std::span<const ShimDisplay> displays, const ShimRect& rect);

// Where snip_move_cursor warps to, in global points: the cursor (global pixels) moved by the rounded deltas,
// divided by the scale of the display whose pixel rectangle holds the target.
struct PointTarget {
  double x = 0;
  double y = 0;
};
PointTarget move_cursor_target(std::span<const ShimDisplay> displays, PixelPoint cursor, double dx, double dy);

// The display a region capture reads: the first whose pixel rectangle contains the region's centre (integer
// division), else the one with the largest overlap (the later one on equal areas), else the first display.
// None without displays.
std::optional<std::size_t> choose_capture_display(std::span<const DisplayInfo> displays, const Rect& region);

// The intersection of two rectangles; none when they do not overlap.
std::optional<Rect> intersect(const Rect& a, const Rect& b);

}  // namespace varnel
