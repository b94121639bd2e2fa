#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/pixel_view.h"

namespace varnel {

// Encodes a standard PNG: colour type 2 (RGB) when every pixel is opaque (always for Bgrx), else 6 (RGBA); fixed
// SUB filter, deflated in parallel stripes (StripeDeflater). Thread-safe. Width and height must be positive; empty
// when the compressor fails.
std::vector<std::uint8_t> encode_png_pixels(const PixelView& view);
// Whether every pixel's alpha is 255 (always for Bgrx).
bool all_opaque(const PixelView& view);
// The same, but always colour type 6 (RGBA) even when every pixel is opaque (the clipboard's PNG).
std::vector<std::uint8_t> encode_png_pixels_rgba(const PixelView& view);
// The same PNG as encode_png_pixels, as the bytes of a string (what the clipboard keeps), written in place.
std::string encode_png_string(const PixelView& view);

// How hard encode_png_data_url compresses.
enum class PngPacking {
  Compress,  // every stripe deflated
  // Stripes whose first rows compress poorly (photos, noise) are stored instead: bigger, but written and read back
  // in a fraction of the time. For images that are decoded again at once, not for files.
  StoreIncompressible,
};

// The same PNG as encode_png_pixels, written straight into a PNG data URL (no intermediate byte buffer).
// Thread-safe. Width and height must be positive.
std::string encode_png_data_url(const PixelView& view, PngPacking packing = PngPacking::Compress);

// "data:image/png;base64," followed by the standard base64 of the bytes.
std::string png_data_url(std::string_view png_bytes);

}  // namespace varnel
