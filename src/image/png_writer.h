#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/pixel_view.h"

namespace varnel {

// Encodes a standard PNG: colour type 2 (RGB) when every pixel is opaque (always for Bgrx), else 6 (RGBA); each
// row's filter chosen for it (png_filter), deflated in parallel stripes (StripeDeflater). Thread-safe. Width and height
// must be positive; empty when the compressor fails.
std::vector<std::uint8_t> encode_png_pixels(const PixelView& view);
// Whether every pixel's alpha is 255 (always for Bgrx).
bool all_opaque(const PixelView& view);
// The same, but always colour type 6 (RGBA) even when every pixel is opaque (the clipboard's PNG).
std::vector<std::uint8_t> encode_png_pixels_rgba(const PixelView& view);
// The same PNG as encode_png_pixels, as the bytes of a string (what the clipboard keeps), written in place.
std::string encode_png_string(const PixelView& view);

// Takes a PNG's bytes in order, a piece at a time (valid during the call only: its memory then takes later bytes);
// false stops the encoding.
using PngPieceSink = std::function<bool(std::string_view piece)>;
// The same PNG as encode_png_pixels, handed to `sink` while it is made: the signature and header at once, then each
// stripe as soon as it and those before it are compressed (one call at a time, from any of the encoding threads),
// so what reads the pieces overlaps the compression. False when the compressor or the sink failed. Thread-safe.
bool encode_png_pieces(const PixelView& view, const PngPieceSink& sink);
// The most bytes the PNG of `view` takes, whatever its pixels.
std::size_t png_size_bound(const PixelView& view);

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
