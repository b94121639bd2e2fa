// The scrolling capture's frames: any pixels of any small size, matched and stitched. The input gives the frame
// size and the pixels of a few frames (each the previous one shifted and changed by the input).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/scroll/stitcher.h"

namespace {

varnel::RgbaImage frame_from(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                             std::size_t offset) {
  varnel::RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  if (size == 0) return image;
  // Bands of rows from the input, so that shifted content repeats as real scrolling does.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = data[(i / (width * 4) + offset) % size];
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t width = 1 + data[0] % 96;
  const std::uint32_t height = 1 + data[1] % 96;
  const std::uint32_t frames = 1 + data[2] % 6;
  const std::uint8_t* pixels = data + 3;
  const std::size_t count = size - 3;

  varnel::StitchConfig config;
  config.max_height = 1 + data[3] * 4;
  varnel::Stitcher stitcher(frame_from(pixels, count, width, height, 0), config);
  std::size_t offset = 0;
  for (std::uint32_t f = 1; f < frames; ++f) {
    offset += 1 + pixels[f % count] % height;
    varnel::RgbaImage next = frame_from(pixels, count, width, height, offset);
    // A frame of another size now and then.
    if (pixels[(f * 7) % count] == 0) next = frame_from(pixels, count, width + 1, height, offset);
    const varnel::Overlap overlap = varnel::find_overlap(stitcher.previous(), next, stitcher.match_params());
    if (overlap.found()) {
      if (overlap.dy > height) std::abort();
      stitcher.note_bars(overlap.header, overlap.footer);
      (void)stitcher.append_rows(std::move(next), overlap.dy, overlap.footer);
    } else {
      (void)stitcher.append_rows(std::move(next), pixels[f % count] % (height + 2), pixels[(f + 1) % count] % 4);
    }
    if (stitcher.stitched().size() != stitcher.height() * 4ULL * stitcher.width()) std::abort();
  }
  (void)stitcher.thumbnail();
  (void)varnel::gray_downsample(stitcher.previous(), 1 + data[3] % 4);
  (void)varnel::scale_thumbnail(stitcher.previous());
  return 0;
}
