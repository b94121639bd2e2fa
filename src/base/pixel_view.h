#pragma once

#include <cstddef>
#include <cstdint>

// Pixels in memory as every image path sees them, and the largest image the program accepts.
namespace varnel {

// How the bytes of one pixel are laid out in memory.
enum class PixelLayout {
  Rgba,  // R, G, B, A; 8 bits each
  Bgrx,  // B, G, R, unused; what a 24-bit X server hands out (always opaque)
};

// A read-only view of pixels owned by the caller; rows are `stride` bytes apart.
struct PixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  PixelLayout layout = PixelLayout::Rgba;
};

// Images larger than this on a side, or in total, are refused before anything is allocated for their pixels.
inline constexpr std::uint32_t kMaxImageSide = 32768;
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

}  // namespace varnel
