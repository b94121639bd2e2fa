/*
 * Prepares what a pin shows: an image as a PNG data URL, a plain colour swatch, a colour read from
 * text, or a shortened text. The image overload of pin_png_data_url checks its buffer and passes a
 * view to the other overload, which encodes it. The colour and text functions work only on their
 * arguments and share no state.
 */
#include "src/capture/pin_image.h"

#include <algorithm>

#include "kit/utf8.h"
#include "src/image/png_writer.h"

namespace varnel {

namespace {

// Accepts surrounding white space and one leading plus. The limit of ten characters keeps the
// 64-bit sum from overflowing, so the range check after the loop is exact: "4294967295" passes and
// "4294967296" does not.
std::optional<std::uint32_t> parse_u32(std::string_view piece) {
  piece = kit::trim_unicode_white_space(piece);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty() || piece.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> pin_png_data_url(const RgbaImage& image) {
  // The buffer must match the size exactly, because the view carries no buffer length by which a
  // short one could be noticed later.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("png encoder: image has no pixels");
  }
  return pin_png_data_url(rgba_view(image));
}

Result<std::string> pin_png_data_url(const PixelView& view) {
  if (view.width <= 0 || view.height <= 0 || view.data == nullptr) return fail("png encoder: image has no pixels");
  const std::vector<std::uint8_t> png = encode_png_pixels_rgba(view);
  return png_data_url(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

RgbaImage solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = 255;
  }
  return image;
}

std::optional<PinColour> parse_pin_colour(std::string_view text) {
  if (text.size() == 7 && text[0] == '#') {
    int v[6];
    for (int i = 0; i < 6; ++i) {
      v[i] = hex_value(text[static_cast<std::size_t>(i) + 1]);
      if (v[i] < 0) return std::nullopt;
    }
    // Each pair of hex digits makes one byte: "#1E90FF" gives 1 * 16 + 14 = 30, then 144 and 255.
    return PinColour{static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
                     static_cast<std::uint8_t>(v[4] * 16 + v[5])};
  }
  if (text.size() > 4 && text.starts_with("rgb(") && text.ends_with(")")) {
    // Drops the four characters of "rgb(" and the closing bracket: the 12 characters of "rgb(1, 2,
    // 3)" leave the 7 of "1, 2, 3".
    std::string_view inner = text.substr(4, text.size() - 5);
    std::vector<std::uint32_t> numbers;
    while (true) {
      const auto comma = inner.find(',');
      // Without a comma the count is npos, which takes the whole rest as the last number. An empty
      // piece, as in "rgb(1,2,)", fails to parse and refuses the text.
      const auto n = parse_u32(inner.substr(0, comma));
      if (!n) return std::nullopt;
      numbers.push_back(*n);
      if (comma == std::string_view::npos) break;
      inner.remove_prefix(comma + 1);
    }
    if (numbers.size() != 3 || std::ranges::any_of(numbers, [](std::uint32_t n) { return n > 255; })) {
      return std::nullopt;
    }
    return PinColour{static_cast<std::uint8_t>(numbers[0]), static_cast<std::uint8_t>(numbers[1]),
                     static_cast<std::uint8_t>(numbers[2])};
  }
  return std::nullopt;
}

std::string text_card_text(std::string_view text) {
  // Keep only the well-formed prefix: a cut can never fall inside a multi-byte sequence.
  text = text.substr(0, std::min(text.size(), kTextCardCharacters * 4));
  // Shortened a byte at a time until the rest is valid. The cut to 1600 bytes bounds this loop,
  // and a sequence split there loses at most 3 bytes: the remaining 1597 or more still hold 400
  // code points of up to 4 bytes.
  std::size_t good = text.size();
  while (good > 0 && !kit::is_valid_utf8(text.substr(0, good))) --good;
  return std::string(kit::first_characters(text.substr(0, good), kTextCardCharacters));
}

}  // namespace varnel
