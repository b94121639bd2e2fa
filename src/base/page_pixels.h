#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "src/base/pixel_view.h"

namespace varnel {

// An image a page handed over as it drew it: width x height pixels, 4 bytes each in the order R, G, B, A
// (straight alpha, as a canvas's getImageData gives them), rows top to bottom without padding. Read-only; the
// bytes live as long as `owner` (the shared memory they came in). Copies share the bytes.
struct PagePixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* rgba = nullptr;
  std::shared_ptr<const void> owner;

  PixelView view() const {
    return PixelView{rgba, static_cast<int>(width), static_cast<int>(height), std::size_t{width} * 4,
                     PixelLayout::Rgba};
  }
  friend bool operator==(const PagePixels&, const PagePixels&) = default;
};

}  // namespace varnel
