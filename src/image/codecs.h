#pragma once

// Every image file format the program reads or writes: telling it from a name or from the bytes, decoding it to
// 8-bit RGBA within the size caps, and encoding pixels as PNG or JPEG. Pure; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "src/base/pixel_view.h"
#include "src/image/output.h"

namespace varnel {

enum class ImageFormat { Png, Jpeg, Tiff };

// An image file is read only up to this size (and only when it is a regular file).
inline constexpr std::uintmax_t kMaxImageFileBytes = 256ull * 1024 * 1024;

// The format named by a path's extension (case-insensitive): png, jpg/jpeg, tif/tiff; none otherwise.
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);
// The format recognised by the first bytes; none otherwise.
std::optional<ImageFormat> format_from_content(std::string_view bytes);
// "png", "jpeg" or "tiff".
std::string_view format_text(ImageFormat format);

// Decodes to 8-bit RGBA, refusing images beyond kMaxImageSide / kMaxImagePixels before allocating their pixels.
Result<RgbaImage> decode_image(std::string_view bytes, ImageFormat format);
// Reads a regular file of at most kMaxImageFileBytes and decodes it by its extension.
Result<RgbaImage> read_image_file(const std::filesystem::path& path);
// The image as PNG (encode_png_pixels) or as JPEG at `jpeg_quality` (0 counts as 1, above 100 as 100; an image
// that is not opaque is flattened over white first), encoded where the pixels lie. An error for an image without
// pixels, for TIFF (never written) or an encoder failure.
Result<std::vector<std::uint8_t>> encode_image_file(const PixelView& image, ImageFormat format,
                                                    std::int64_t jpeg_quality);
Result<std::vector<std::uint8_t>> encode_image_file(const RgbaImage& image, ImageFormat format,
                                                    std::int64_t jpeg_quality);

// The image over white as tight RGBA, every alpha 255 (for JPEG, which has no alpha).
RgbaImage flatten_over_white(const PixelView& image);

}  // namespace varnel
