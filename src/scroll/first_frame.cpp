#include "src/scroll/first_frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace varnel {
namespace {

constexpr std::uint32_t kTile = 64;
// A tile counts as darkened below this share of its reference brightness: the program's dimming layers and a
// compositor's shadow take away a third to a half, text that moved in or out of a tile far less.
constexpr std::uint64_t kDarkPercent = 75;
// Tiles whose mean luma is below this cannot be dimmed visibly and are not counted.
constexpr std::uint64_t kLitLuma = 32;

std::uint64_t tile_luma(const RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                        std::uint32_t y1) {
  std::uint64_t sum = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x0) * 4;
    for (std::uint32_t x = x0; x < x1; ++x, p += 4) sum += 299U * p[0] + 587U * p[1] + 114U * p[2];
  }
  return sum / (1000ULL * (x1 - x0) * (y1 - y0));
}

}  // namespace

bool darker_than(const RgbaImage& shown, const RgbaImage& reference) {
  const std::size_t bytes = 4ULL * reference.width * reference.height;
  if (shown.width != reference.width || shown.height != reference.height || bytes == 0 || shown.pixels.size() < bytes ||
      reference.pixels.size() < bytes) {
    return false;
  }
  std::size_t lit = 0;
  std::size_t dark = 0;
  for (std::uint32_t y = 0; y < reference.height; y += kTile) {
    const std::uint32_t y1 = std::min(reference.height, y + kTile);
    for (std::uint32_t x = 0; x < reference.width; x += kTile) {
      const std::uint32_t x1 = std::min(reference.width, x + kTile);
      const std::uint64_t want = tile_luma(reference, x, y, x1, y1);
      if (want < kLitLuma) continue;
      ++lit;
      if (tile_luma(shown, x, y, x1, y1) * 100 < want * kDarkPercent) ++dark;
    }
  }
  // An eighth of the lit tiles: a dimmed band or a shadow along an edge, not a few tiles that changed.
  return lit > 0 && dark * 8 >= lit;
}

}  // namespace varnel
