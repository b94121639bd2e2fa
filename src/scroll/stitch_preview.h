#pragma once
// The scrolling capture's preview: a small copy of the stitched image, and its PNG data URL. Any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "src/image/output.h"

namespace varnel {

class Stitcher;

// A box-filtered copy at most 208 pixels wide, opaque.
RgbaImage scale_thumbnail(const RgbaImage& image);
// The same from raw pixels (width x height RGBA); empty image when the bytes are too few.
RgbaImage scale_thumbnail(const std::uint8_t* pixels, std::uint32_t width, std::uint64_t height);
// A PNG data URL of the image, none when its bytes are too few or it cannot be encoded.
std::optional<std::string> thumbnail_data_url(const RgbaImage& image);
// The PNG data URL of an opaque preview (alpha is dropped), made on the calling thread at the fastest level; none
// when its bytes are too few or it cannot be compressed.
std::optional<std::string> preview_data_url(const RgbaImage& image);
// The preview of the stitcher's image.
std::optional<std::string> stitcher_thumbnail(const Stitcher& stitcher);

}  // namespace varnel
