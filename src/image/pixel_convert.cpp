/*
 * Converts BGRX pixels to opaque RGBA, row by row so that source and target may have different
 * strides, and splits large images by rows among threads.
 */
#include "src/image/pixel_convert.h"

#include <algorithm>

#include "src/image/png_parts.h"

namespace varnel {

void bgrx_to_rgba(const std::uint8_t* bgrx, std::uint8_t* rgba, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, bgrx += 4, rgba += 4) {
    rgba[0] = bgrx[2];
    rgba[1] = bgrx[1];
    rgba[2] = bgrx[0];
    rgba[3] = 255;
  }
}

void bgrx_to_rgba(const PixelView& bgrx, std::uint8_t* rgba, std::size_t rgba_stride) {
  // Checked before the casts, as a negative size would turn into a huge std::size_t.
  if (bgrx.width <= 0 || bgrx.height <= 0 || bgrx.data == nullptr) return;
  const auto w = static_cast<std::size_t>(bgrx.width);
  const auto h = static_cast<std::size_t>(bgrx.height);
  auto convert_rows = [&](std::size_t from, std::size_t to) {
    for (std::size_t y = from; y < to; ++y) bgrx_to_rgba(bgrx.data + y * bgrx.stride, rgba + y * rgba_stride, w);
  };
  // A 4K frame is 33 MB: up to four threads, each a stripe of at least a million pixels.
  constexpr std::size_t kStripePixels = std::size_t{1} << 20;
  // Rounded up, then limited to four and to the row count: 3840 x 2160 gives 8, cut to 4 parts of
  // 540 rows; 1920 x 1080 gives 2.
  const auto parts = static_cast<unsigned>(
      std::clamp<std::size_t>((w * h + kStripePixels - 1) / kStripePixels, 1, std::min<std::size_t>(4, h)));
  if (parts == 1) {
    convert_rows(0, h);
    return;
  }
  // Rounded up so that no row is left over; the last part may be shorter or empty.
  const std::size_t share = (h + parts - 1) / parts;
  png_parts::run_on_threads(parts, [&](unsigned p) { convert_rows(p * share, std::min(h, (p + 1) * share)); });
}

}  // namespace varnel
