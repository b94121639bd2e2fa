#pragma once
// Images for pins: the pin's PNG data URL, the colour swatch and the text card of a clipboard text (the decoders
// are in src/image/codecs.h). Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "src/image/codecs.h"
#include "src/image/output.h"
#include "src/image/png_writer.h"

namespace varnel {

inline constexpr std::size_t kTextCardCharacters = 400;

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

}  // namespace varnel
