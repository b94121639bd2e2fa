#include "src/capture/capture.h"

#include "kit/logging.h"
#include "native/screen_grab.h"
#include "src/image/pixel_convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace varnel {
namespace {

constexpr std::string_view kTarget = "varnel_app_lib::capture";
constexpr int kMaxDisplays = 16;
constexpr int kMaxWindows = 128;

// The part of `rect` the root window holds; none when nothing.
std::optional<Rect> on_screen(const Rect& rect) {
  const auto size = native::ScreenGrabber::shared().screen_size();
  if (!size) return std::nullopt;
  return intersect(rect, Rect{0, 0, size->width, size->height});
}

// The frame buffers of the last capture, handed out again to a capture soon after (a retry after Escape) once
// nobody holds them; given back at rest (release_capture_buffers_if_idle). A fresh one has its pages supplied on
// several threads before the pixels are read into it.
std::mutex g_frames_mutex;
std::vector<std::shared_ptr<std::vector<std::uint8_t>>> g_frames;

std::shared_ptr<std::vector<std::uint8_t>> frame_buffer(std::size_t size, std::size_t index) {
  const std::lock_guard lock(g_frames_mutex);
  if (g_frames.size() <= index) g_frames.resize(index + 1);
  auto& kept = g_frames[index];
  if (!kept || kept.use_count() > 1 || kept->capacity() < size) {
    kept = std::make_shared<std::vector<std::uint8_t>>();
    kept->reserve(size);
    native::populate_pages(kept->data(), size);
  }
  kept->resize(size);
  return kept;
}

// The display's pixels as read (BGRX) in a buffer of their own; none when the screen cannot be read.
std::shared_ptr<const std::vector<std::uint8_t>> grab_frame(const Rect& r, std::size_t index) {
  const std::size_t stride = static_cast<std::size_t>(r.width) * 4;
  auto buffer = frame_buffer(stride * static_cast<std::size_t>(r.height), index);
  const bool ok = native::ScreenGrabber::shared().grab_into(
      static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y), static_cast<std::int32_t>(r.width),
      static_cast<std::int32_t>(r.height), buffer->data());
  if (!ok) return nullptr;
  return buffer;
}

}  // namespace

std::vector<ShimDisplay> active_displays() {
  std::array<ShimDisplay, kMaxDisplays> buffer{};
  for (auto& d : buffer) d.scale = 1.0;
  const auto n = vnl_active_displays(buffer.data(), kMaxDisplays);
  if (n <= 0) return {};
  return {buffer.begin(), buffer.begin() + std::min(n, kMaxDisplays)};
}

std::vector<DisplayInfo> list_displays() {
  const auto shim = active_displays();
  return displays_from_shim(shim);
}

std::optional<PixelPoint> cursor_pixel_position() {
  std::array<double, 2> xy{};
  if (vnl_cursor_point(xy.data()) != 1) return std::nullopt;
  return cursor_to_pixels(active_displays(), xy[0], xy[1]);
}

std::optional<Rect> points_rect_to_pixels(const ShimRect& rect) {
  return points_rect_to_pixels(active_displays(), rect);
}

std::vector<Rect> list_window_rects() {
  std::vector<ShimRect> buffer(kMaxWindows);
  const auto n = vnl_window_rects(buffer.data(), kMaxWindows);
  if (n <= 0) return {};
  const auto displays = active_displays();
  std::vector<Rect> out;
  for (int i = 0; i < std::min(n, kMaxWindows); ++i)
    if (auto r = points_rect_to_pixels(displays, buffer[static_cast<std::size_t>(i)])) out.push_back(*r);
  return out;
}

void snip_move_cursor(double dx, double dy) {
  const auto cursor = cursor_pixel_position();
  if (!cursor) return;
  const auto target = move_cursor_target(active_displays(), *cursor, dx, dy);
  vnl_warp_cursor(target.x, target.y);
}

std::vector<FrozenFrame> freeze_displays() {
  const auto displays = list_displays();
  if (displays.empty()) {
    VARNEL_ERROR(kTarget, "freeze_displays: no monitor enumerated");
    return {};
  }
  std::vector<FrozenFrame> frames;
  for (const auto& d : displays) {
    std::optional<FrozenFrame> frame;
    const Rect whole{d.x, d.y, d.width, d.height};
    // A display that reaches past the root window is read where it is on screen.
    if (const auto part = on_screen(whole); part && *part == whole) {
      // The overlay and its page show these pixels as they are; the PNG is written only for whoever asks for it
      // (the history, after the session), never on the way to the first frame.
      if (auto pixels = grab_frame(whole, frames.size())) {
        auto png = std::make_shared<FrozenPng>(pixels, static_cast<int>(d.width), static_cast<int>(d.height));
        frame = FrozenFrame{std::move(png),
                            display_id_from_name(d.name),
                            d.x,
                            d.y,
                            d.width,
                            d.height,
                            d.scale,
                            static_cast<std::uint64_t>(d.width),
                            static_cast<std::uint64_t>(d.height),
                            std::move(pixels)};
      }
    }
    if (!frame) {
      VARNEL_ERROR(kTarget, "freeze_displays: capture failed for display", kit::field("device", d.name));
      continue;
    }
    frames.push_back(std::move(*frame));
  }
  return frames;
}

bool release_capture_buffers_if_idle(std::chrono::steady_clock::duration idle) {
  if (!native::ScreenGrabber::shared().release_frame_if_idle(idle)) return false;
  const std::lock_guard lock(g_frames_mutex);
  const bool kept = !g_frames.empty();
  g_frames.clear();
  return kept;
}

std::optional<RgbaImage> capture_region(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  if (width < 1 || width > kMaxRegionSide || height < 1 || height > kMaxRegionSide) {
    VARNEL_WARN(kTarget, "capture_region: bounds out of range", kit::field("x", x), kit::field("y", y),
                kit::field("w", width), kit::field("h", height));
    return std::nullopt;
  }
  const auto displays = list_displays();
  const auto chosen = choose_capture_display(displays, Rect{x, y, width, height});
  if (!chosen) return std::nullopt;
  const auto& d = displays[*chosen];

  // Clipped to the display (and the screen) before any pixel buffer exists.
  std::optional<Rect> source = intersect(Rect{x, y, width, height}, Rect{d.x, d.y, d.width, d.height});
  if (source) source = on_screen(*source);

  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  if (!source) return image;

  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  auto* at = image.pixels.data() + static_cast<std::size_t>(source->y - y) * stride +
             static_cast<std::size_t>(source->x - x) * 4;
  const bool ok = native::ScreenGrabber::shared().grab(
      static_cast<std::int32_t>(source->x), static_cast<std::int32_t>(source->y),
      static_cast<std::int32_t>(source->width), static_cast<std::int32_t>(source->height),
      [&](const native::GrabbedPixels& pixels) {
        bgrx_to_rgba(PixelView{pixels.data, pixels.width, pixels.height, pixels.stride, PixelLayout::Bgrx}, at, stride);
      });
  if (!ok) return std::nullopt;
  return image;
}

}  // namespace varnel
