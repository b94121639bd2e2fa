#pragma once

// The screen as the snip side sees it, in global pixels: displays, cursor, window rectangles, frozen displays and
// region captures. Every function asks the X server afresh and may run on any thread.

#include "native/vnl.h"
#include "src/capture/display_geometry.h"
#include "src/image/output.h"
#include "src/base/page_records.h"
#include "src/capture/frozen_png.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <memory>
#include <vector>

namespace varnel {

// One frozen display.
struct FrozenFrame {
  std::shared_ptr<FrozenPng> png;  // the PNG of the whole display, written when first asked for
  std::int64_t display_id = 0;     // display_id_from_name of the display's name
  std::int64_t x = 0;              // the display's pixel origin and size, from its DisplayInfo
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double scale = 1.0;
  std::uint64_t image_width = 0;  // the size of the image actually captured
  std::uint64_t image_height = 0;
  // The same image as it was read: 4 bytes a pixel (blue, green, red, unused), rows image_width * 4 bytes apart;
  // null when only the PNG is known.
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
};

// Regions larger than this on a side are refused.
inline constexpr std::int64_t kMaxRegionSide = 16384;

// The displays, sorted by pixel origin (x, then y); empty on failure.
std::vector<DisplayInfo> list_displays();

// The shim's displays (at most 16) in its order; empty on failure.
std::vector<ShimDisplay> active_displays();

// The cursor in global pixels; none when it cannot be read.
std::optional<PixelPoint> cursor_pixel_position();

// A rectangle of global points in global pixels with the current displays; none when it rounds to nothing.
std::optional<Rect> points_rect_to_pixels(const ShimRect& rect);

// The other applications' on-screen windows in global pixels, front to back, at most 128.
std::vector<Rect> list_window_rects();

// Moves the real cursor by (dx, dy) pixels, each rounded (halves away from zero); nothing when the cursor cannot
// be read.
void snip_move_cursor(double dx, double dy);

// One frame per display in list_displays order; a display that fails is logged and left out. Nothing is
// encoded here: each frame's PNG is written when first asked for.
std::vector<FrozenFrame> freeze_displays();

// Gives back the frame-sized buffer that freeze_displays keeps for the next capture, when none started for
// `idle`; true when there was one to give back.
bool release_capture_buffers_if_idle(std::chrono::steady_clock::duration idle);

// The live screen in (x, y, width, height) global pixels as exactly width x height RGBA pixels, read from one
// display (see choose_capture_display); what lies outside that display is transparent black at its own offset.
// None when width or height is outside 1..kMaxRegionSide (logged), without displays, or when the screen cannot be
// read.
std::optional<RgbaImage> capture_region(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);

}  // namespace varnel
