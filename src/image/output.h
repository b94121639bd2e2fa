#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "src/image/png_writer.h"

namespace varnel {

// An image as the output helpers pass it around: 8-bit RGBA, not premultiplied, rows top to bottom without
// padding. Invariant: pixels.size() == width * height * 4 (a zero width or height has no pixels).
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const RgbaImage&) const = default;
};

// The image's rows as the PNG writer and the other encoders read them (its size must already be checked).
PixelView rgba_view(const RgbaImage& image);

// The image as the one image value: its pixels move into the value's owner, none is copied.
Image image_of(RgbaImage image);
// The pixels of an image value copied into an RGBA image of their own (BGRX converted); for code that changes
// pixels or keeps them apart from their owner.
RgbaImage rgba_copy(const Image& image);

// "data:image/png;base64," followed by strict standard base64 of a PNG, to 8-bit RGBA. Errors: "unsupported data
// url" when the prefix is not exactly that; otherwise the base64 or PNG decoder's text. Any thread.
Result<RgbaImage> decode_png_data_url(std::string_view url);

// The PNG bytes inside such a data URL, not decoded further (the same errors as above short of the PNG's own).
// Any thread.
Result<std::string> png_bytes_of_data_url(std::string_view url);

// decode_png_data_url that also hands back the PNG bytes it decoded (for write_clipboard_image with a PNG).
struct DecodedPng {
  RgbaImage image;
  std::string png;
};
Result<DecodedPng> decode_png_data_url_with_bytes(std::string_view url);
// The same as one image value that keeps the PNG bytes it was decoded from (Image::png). Any thread.
Result<Image> decode_png_data_url_image(std::string_view url);
// A decoded PNG as that value (its pixels and bytes moved in, none copied).
Image decoded_image(DecodedPng decoded);

// Decodes PNG bytes to 8-bit RGBA (grey, palette, RGB and 16-bit expanded or reduced), with the size limits above.
Result<RgbaImage> decode_png(std::string_view png_bytes);

// A standard PNG of the image: colour type 2 when every alpha is 255, else 6; no ancillary chunks.
// nullopt for a zero width or height. Any thread.
std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// Replaces each of < > : " / \ | ? * by "_"; an empty name gives "Screenshot". Nothing else changes.
std::string sanitize_file_name(std::string_view name);

}  // namespace varnel
