#pragma once

// Small images and PNG data URLs for the snip output tests.

#include <cstdint>
#include <string>
#include <string_view>

#include "src/image/output.h"
#include "src/image/png_writer.h"

namespace varnel::test_support {

// A width x height image of one opaque colour.
inline RgbaImage solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b) {
  RgbaImage image{width, height, {}};
  image.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  }
  return image;
}

inline std::string data_url_of(const RgbaImage& image) {
  const auto png = encode_png(image);
  return png_data_url(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

}  // namespace varnel::test_support
