// Every way the program writes a PNG, over screen-like contents, read back by libpng (and libsodium's base64 for
// data URLs) to the very pixels that went in.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "src/image/output.h"
#include "src/image/png_writer.h"
#include "src/capture/pin_image.h"
#include "support/libpng.h"

namespace varnel {
namespace {

RgbaImage blank(std::uint32_t w, std::uint32_t h) {
  return RgbaImage{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
}

void put(RgbaImage& img, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b,
         std::uint8_t a = 255) {
  std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

// The desktop on which the strip compressor once wrote an invalid code (rows 736-767).
RgbaImage trap_screen() {
  std::ifstream in(std::string(VARNEL_FIXTURES_DIR) + "/png/screen-deflate-trap-1080.png", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto decoded = test_support::libpng_read_rgba(bytes);
  EXPECT_TRUE(decoded.ok) << decoded.message;
  return RgbaImage{decoded.width, decoded.height, std::move(decoded.rgba)};
}

// Smooth colour fields with fine noise everywhere, as a photograph.
RgbaImage photo(std::uint32_t w, std::uint32_t h) {
  RgbaImage img = blank(w, h);
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double fx = double(x) / w, fy = double(y) / h;
      const int n = static_cast<int>(rng() % 9) - 4;
      auto c = [&](double v) { return static_cast<std::uint8_t>(std::clamp(v * 255.0 + n, 0.0, 255.0)); };
      put(img, x, y, c(0.5 + 0.4 * std::sin(fx * 9 + fy * 3)), c(0.5 + 0.4 * std::sin(fy * 7 - fx * 2)),
          c(0.5 + 0.4 * std::cos((fx + fy) * 5)));
    }
  return img;
}

// Lines of small dark glyphs on white, a title bar and a side bar: a page of text or code.
RgbaImage text(std::uint32_t w, std::uint32_t h) {
  RgbaImage img = blank(w, h);
  for (std::uint32_t y = 0; y < std::min(h, 40u); ++y)
    for (std::uint32_t x = 0; x < w; ++x) put(img, x, y, 0x2b, 0x2d, 0x31);
  std::mt19937 rng(42);
  for (std::uint32_t line = 60; line + 14 < h; line += 18)
    for (std::uint32_t x = w / 8 + 20; x + 8 < w - 40; x += 7) {
      const unsigned glyph = rng();
      if ((glyph & 15) == 0) continue;
      for (std::uint32_t gy = 0; gy < 12; ++gy)
        for (std::uint32_t gx = 0; gx < 6; ++gx)
          if ((glyph >> ((gy * 3 + gx) % 29)) & 1) {
            const auto v = static_cast<std::uint8_t>(20 + (glyph >> 8) % 60);
            put(img, x + gx, line + gy, v, v, static_cast<std::uint8_t>(v + 40));
          }
    }
  return img;
}

RgbaImage noise(std::uint32_t w, std::uint32_t h, bool alpha) {
  RgbaImage img = blank(w, h);
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    if (alpha || i % 4 != 3) img.pixels[i] = static_cast<std::uint8_t>(rng());
  return img;
}

RgbaImage flat(std::uint32_t w, std::uint32_t h) {
  RgbaImage img = blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) put(img, x, y, 0x33, 0x66, 0x99);
  return img;
}

RgbaImage gradients(std::uint32_t w, std::uint32_t h) {
  RgbaImage img = blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      put(img, x, y, static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h),
          static_cast<std::uint8_t>((x + y) * 255 / (w + h)), static_cast<std::uint8_t>(255 - y * 128 / h));
  return img;
}

// Blocks of 3x3 pixels, each of its own colour: many distinct literals and short repeats.
RgbaImage blocks(std::uint32_t w, std::uint32_t h) {
  RgbaImage img = blank(w, h);
  std::mt19937 rng(5);
  std::vector<std::uint32_t> colours((w / 3 + 1) * (h / 3 + 1));
  for (auto& c : colours) c = rng();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t c = colours[(y / 3) * (w / 3 + 1) + x / 3];
      put(img, x, y, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
          static_cast<std::uint8_t>(c >> 16));
    }
  return img;
}

// A 4K desktop: text over the whole screen with a photo in its lower right quarter.
RgbaImage desktop_4k() {
  RgbaImage img = text(3840, 2160);
  const RgbaImage pic = photo(1920, 1080);
  for (std::uint32_t y = 0; y < 1080; ++y)
    std::memcpy(img.pixels.data() + ((std::size_t{y} + 1080) * 3840 + 1920) * 4,
                pic.pixels.data() + std::size_t{y} * 1920 * 4, 1920 * 4);
  return img;
}

struct Content {
  const char* name;
  std::function<RgbaImage()> make;
  // Only the writers that see such frames (the screen's): each pass over 4K pixels costs a second here.
  bool screen_paths_only = false;
};
void PrintTo(const Content& c, std::ostream* os) { *os << c.name; }

const Content kContents[] = {
    {"trap_screen_1080", trap_screen},
    {"photo", [] { return photo(1280, 720); }},
    {"text", [] { return text(1366, 768); }},
    {"noise_with_alpha", [] { return noise(517, 301, true); }},
    {"noise_opaque", [] { return noise(640, 480, false); }},
    {"flat", [] { return flat(1000, 700); }},
    {"gradients_with_alpha", [] { return gradients(1023, 769); }},
    {"many_colour_blocks", [] { return blocks(999, 555); }},
    {"one_pixel",
     [] {
       RgbaImage img = blank(1, 1);
       put(img, 0, 0, 1, 2, 3, 4);
       return img;
     }},
    {"one_column", [] { return photo(1, 2000); }},
    {"three_rows", [] { return text(3001, 3); }},
    {"odd_small", [] { return blocks(7, 7); }},
    {"desktop_4k", desktop_4k, true},
};

std::vector<std::uint8_t> base64_payload(const std::string& url) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  EXPECT_EQ(url.substr(0, kPrefix.size()), kPrefix);
  const std::string_view b64 = std::string_view(url).substr(kPrefix.size());
  std::vector<std::uint8_t> bin(b64.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(bin.data(), bin.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    ADD_FAILURE() << "not standard base64";
  bin.resize(len);
  return bin;
}

// The image as the screen grabber hands it over: B, G, R and an unused byte, rows padded.
std::vector<std::uint8_t> bgrx_of(const RgbaImage& img, std::size_t stride) {
  std::vector<std::uint8_t> out(stride * img.height, 0xAB);
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::uint8_t* s = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
      std::uint8_t* d = out.data() + y * stride + x * 4;
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  return out;
}

PixelView view_of(const RgbaImage& img) {
  return PixelView{img.pixels.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                   std::size_t{img.width} * 4, PixelLayout::Rgba};
}

RgbaImage opaque(RgbaImage img) {
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
  return img;
}

bool is_opaque(const RgbaImage& img) {
  for (std::size_t i = 3; i < img.pixels.size(); i += 4)
    if (img.pixels[i] != 255) return false;
  return true;
}

// One way of writing a PNG: the file it makes of the image, and the pixels that file must hold.
struct Path {
  const char* name;
  std::function<std::vector<std::uint8_t>(const RgbaImage&)> write;
  bool keeps_alpha;     // false: the writer sees only the colours (the screen grabber's pixels)
  bool always_rgba;     // the file is colour type 6 even for an opaque image
  bool screen = false;  // writes whole screens
};

const Path kPaths[] = {
    // Saves (quick and dialog), the history, the command line's non-streamed file.
    {"encode_png", [](const RgbaImage& img) { return encode_png(img).value_or(std::vector<std::uint8_t>{}); }, true,
     false},
    // The command line from the grabber's frame.
    {"encode_png_pixels_bgrx",
     [](const RgbaImage& img) {
       const std::size_t stride = std::size_t{img.width} * 4 + 8;
       const auto bgrx = bgrx_of(img, stride);
       return encode_png_pixels(PixelView{bgrx.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                                          stride, PixelLayout::Bgrx});
     },
     false, false, true},
    // Pin export and the command line's clipboard.
    {"encode_png_pixels_rgba", [](const RgbaImage& img) { return encode_png_pixels_rgba(view_of(img)); }, true, true},
    // The clipboard's PNG (and a copy's upload), written straight into the string it keeps.
    {"encode_png_string",
     [](const RgbaImage& img) {
       const std::string png = encode_png_string(view_of(img));
       return std::vector<std::uint8_t>(png.begin(), png.end());
     },
     true, false, true},
    // The stitched scrolling image.
    {"data_url", [](const RgbaImage& img) { return base64_payload(encode_png_data_url(view_of(img))); }, true, false},
    // The frozen screen as the overlay gets it: photo stripes stored.
    {"data_url_storing",
     [](const RgbaImage& img) {
       return base64_payload(encode_png_data_url(view_of(img), PngPacking::StoreIncompressible));
     },
     true, false, true},
    // Pins made from images.
    {"pin_png_data_url", [](const RgbaImage& img) { return base64_payload(pin_png_data_url(img).value()); }, true,
     true},
};

class PngCorpus : public ::testing::TestWithParam<Content> {};

TEST_P(PngCorpus, EveryWriterRoundTripsExactly) {
  const RgbaImage source = GetParam().make();
  ASSERT_GT(source.width, 0u);
  for (const Path& path : kPaths) {
    if (GetParam().screen_paths_only && !path.screen) continue;
    SCOPED_TRACE(path.name);
    const RgbaImage expected = path.keeps_alpha ? source : opaque(source);
    const std::vector<std::uint8_t> png = path.write(source);
    ASSERT_GT(png.size(), 8u);
    const int colour_type = png[25];
    EXPECT_EQ(colour_type, path.always_rgba || !is_opaque(expected) ? 6 : 2);
    const auto decoded = test_support::libpng_read_rgba(png);
    ASSERT_TRUE(decoded.ok) << decoded.message;
    ASSERT_EQ(decoded.width, expected.width);
    ASSERT_EQ(decoded.height, expected.height);
    if (decoded.rgba != expected.pixels) {
      for (std::size_t i = 0; i < expected.pixels.size(); ++i)
        ASSERT_EQ(decoded.rgba[i], expected.pixels[i])
            << "pixel " << i / 4 % expected.width << "," << i / 4 / expected.width;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Contents, PngCorpus, ::testing::ValuesIn(kContents),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnel
