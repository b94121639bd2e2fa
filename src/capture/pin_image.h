#pragma once
// Images for pins: decoding files and downloads within the size caps, the pin's PNG data URL, the colour swatch
// and the text card of a clipboard text, and the flattening that JPEG needs. Pure; any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "src/image/output.h"
#include "src/image/png_writer.h"

namespace varnel {

// A file named by the clipboard is read only up to this size (and only when it is a regular file).
inline constexpr std::uintmax_t kMaxPinFileBytes = 256ull * 1024 * 1024;
inline constexpr std::size_t kTextCardCharacters = 400;

enum class PinImageFormat { Png, Jpeg, Tiff };

// The format named by a path's extension (case-insensitive): png, jpg/jpeg, tif/tiff; none otherwise.
std::optional<PinImageFormat> format_from_extension(const std::filesystem::path& path);
// The format recognised by the first bytes; none otherwise.
std::optional<PinImageFormat> format_from_content(std::string_view bytes);
// Decodes to 8-bit RGBA, refusing images beyond kMaxImageSide / kMaxImagePixels before allocating their pixels.
Result<RgbaImage> decode_pin_image(std::string_view bytes, PinImageFormat format);
// Reads a regular file of at most kMaxPinFileBytes and decodes it by its extension.
Result<RgbaImage> read_pin_image_file(const std::filesystem::path& path);
// Decodes an image as a clipboard owner served it: PNG, JPEG and TIFF by their content with decode_pin_image, any
// other format GTK reads through the framework's guarded decoder. Every path refuses an image beyond the caps from
// its header, before its pixels are allocated. Any thread; slow for a large image, so never on the main thread.
Result<RgbaImage> decode_clipboard_image_bytes(std::string_view bytes);

// "data:image/png;base64," and an 8-bit RGBA PNG (alpha always written). An error for an empty image.
Result<std::string> pin_png_data_url(const RgbaImage& image);
Result<std::string> pin_png_data_url(const PixelView& view);
// An image of one colour.
RgbaImage solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The colour of a clipboard text ("#RRGGBB" or "rgb(r, g, b)" with numbers up to 255); none when it is no colour.
struct PinColour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const PinColour&) const = default;
};
std::optional<PinColour> parse_pin_colour(std::string_view text);
// The first 400 code points of a text; invalid UTF-8 is cut at its first bad byte, never inside a sequence.
std::string text_card_text(std::string_view text);
// The image over white, every alpha 255 (for JPEG, which has no alpha).
RgbaImage flatten_over_white(const RgbaImage& image);

}  // namespace varnel
