#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
  friend bool operator==(const PixelView&, const PixelView&) = default;
};

// One image in memory, as the outputs take it: a view of its pixels and the owner that keeps them alive (the
// page's shared memory, a frozen frame, a decoder's buffer). Read-only; copies share the bytes, so handing it on
// copies no pixel. Declared here rather than in src/image because the page-command reader below it builds one
// from the bytes a page sent; src/image makes one from every decoder.
struct Image {
  PixelView pixels;
  std::shared_ptr<const void> owner;
  // The PNG these pixels were decoded from, when they came as one: an output that needs a PNG hands these bytes
  // on rather than encode the pixels again. Null otherwise.
  std::shared_ptr<const std::string> png;

  std::uint32_t width() const { return static_cast<std::uint32_t>(pixels.width); }
  std::uint32_t height() const { return static_cast<std::uint32_t>(pixels.height); }
  // No pixels: a zero width or height, or no data.
  bool empty() const { return pixels.data == nullptr || pixels.width <= 0 || pixels.height <= 0; }
  friend bool operator==(const Image&, const Image&) = default;
};

// Images larger than this on a side, or in total, are refused before anything is allocated for their pixels.
inline constexpr std::uint32_t kMaxImageSide = 32768;
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

}  // namespace varnel
