/*
 * Checks PNG decoding and encoding, file-name cleaning and the clipboard write by building inputs
 * in memory and comparing exact pixels, bytes or error texts. Inputs come from the project's own
 * encoder, from libpng in formats the encoder tests here do not produce, or from bytes put
 * together by hand where a file must be damaged, cut short or odd. Most decoded results are held
 * against known pixels, the patterned ones against what libpng reads from the same file. The
 * clipboard is replaced by a fake that counts writes and can be told to fail.
 */
#include "src/image/output.h"
#include "src/image/output_clipboard.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>

#include "src/image/png_writer.h"
#include "support/libpng.h"

namespace varnel {
namespace {

using namespace std::chrono;

// The size is passed along, so zero bytes inside the PNG do not end the string.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Writes a PNG with libpng in any colour type and depth, so the decoder meets what other encoders make.
struct PngSpec {
  std::uint32_t width, height;
  int color, depth;
  bool interlaced = false;
  // Palette and trans are written only when not empty. Trans holds one alpha per palette entry,
  // counted from entry 0, and may be shorter than the palette.
  std::vector<png_color> palette;
  std::vector<png_byte> trans;
};

// The rows must follow each other without gaps, each already packed to the spec's depth, and
// packed_rows must hold height times the row size; nothing here checks its length.
std::vector<std::uint8_t> write_png(const PngSpec& spec, const std::vector<std::uint8_t>& packed_rows) {
  test_support::LibpngWriter writer;
  png_structp png = writer.png();
  png_infop info = writer.info();
  png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.color,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The order matters: the header comes first, and the palette must be set before the alphas that
  // refer to its entries.
  if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  if (!spec.trans.empty()) png_set_tRNS(png, info, spec.trans.data(), static_cast<int>(spec.trans.size()), nullptr);
  png_write_info(png, info);
  // libpng works out the row size from the header: 2 pixels of 4-bit grey take 1 byte, 2 pixels of
  // 16-bit RGB take 12.
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(spec.height);
  // libpng's row type is not const, though writing only reads the rows, hence the cast.
  for (std::uint32_t y = 0; y < spec.height; ++y) rows[y] = const_cast<png_bytep>(packed_rows.data() + y * row_bytes);
  // This call also runs the seven Adam7 passes of an interlaced image, so the caller hands over
  // plain full rows either way.
  png_write_image(png, rows.data());
  return writer.finish();
}

std::string data_url(const std::vector<std::uint8_t>& png) { return png_data_url(as_text(png)); }

RgbaImage image_of(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  // The index is a byte offset and the values wrap at 256, so neighbouring pixels differ and a
  // shifted or swapped channel shows. Pixel 10 has i = 40: red 280 - 256 = 24, green 3, blue 40 ^
  // 0x5A = 114.
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = static_cast<std::uint8_t>(i * 7);
    img.pixels[i + 1] = static_cast<std::uint8_t>(i / 13);
    img.pixels[i + 2] = static_cast<std::uint8_t>(i ^ 0x5A);
    img.pixels[i + 3] = alpha;
  }
  return img;
}

// A one-pixel opaque PNG and its data URL: "data:image/png;base64,iVBORw0KGgo..."
const std::string& tiny_url() {
  // Built on the first call, because kUrlCases needs it while globals are still being initialised,
  // before any test runs.
  static const std::string url = data_url(*encode_png(image_of(1, 1)));
  return url;
}

struct UrlCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores, and must
  // be unique in the table.
  const char* name;
  std::string url;
  const char* error_prefix;
};
// GoogleTest finds this by the argument's type and prints the name in place of the struct's raw
// bytes.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class DecodeDataUrlError : public ::testing::TestWithParam<UrlCase> {};

TEST_P(DecodeDataUrlError, FailsWithTheRightText) {
  const auto result = decode_png_data_url(GetParam().url);
  ASSERT_FALSE(result);
  // Searching backwards from position 0 can match only at position 0, so this asks whether the
  // error starts with the prefix; more text may follow it.
  EXPECT_EQ(result.error().rfind(GetParam().error_prefix, 0), 0u) << result.error();
}

// Cuts off "data:image/png;base64,", which is 5 + 9 + 8 = 22 characters.
std::string payload() { return tiny_url().substr(22); }

// Cases that replace a character keep the payload's length, so the character itself is what is
// wrong. An empty payload is valid base64 for no bytes and therefore fails later, at the
// signature. In the trailing-bits case the last digit h is 33, binary 100001: "==" leaves its low
// four bits unused, and they must be zero, as in g (32). The truncated file is 24 bytes long and
// ends right after the height in IHDR.
const UrlCase kUrlCases[] = {
    {"capital_prefix", "DATA:IMAGE/PNG;BASE64," + payload(), "unsupported data url"},
    {"jpeg_prefix", "data:image/jpeg;base64," + payload(), "unsupported data url"},
    {"prefix_without_comma", "data:image/png;base64", "unsupported data url"},
    {"empty", "", "unsupported data url"},
    {"no_base64_marker", "data:image/png," + payload(), "unsupported data url"},
    {"empty_payload_is_a_png_error", "data:image/png;base64,", "invalid PNG signature"},
    {"line_break", "data:image/png;base64," + payload().substr(0, 8) + "\n" + payload().substr(8), "invalid base64"},
    {"url_safe_minus", "data:image/png;base64,-" + payload().substr(1), "invalid base64"},
    {"url_safe_underscore", "data:image/png;base64,_" + payload().substr(1), "invalid base64"},
    {"missing_padding", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg", "invalid base64"},
    {"surplus_padding", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg===", "invalid base64"},
    {"padding_inside", "data:image/png;base64,iV==Rw0KGgoAAAANSUhEUgAA", "invalid base64"},
    {"nonzero_trailing_bits", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUh==", "invalid base64"},
    {"space", "data:image/png;base64, " + payload().substr(1), "invalid base64"},
    {"jpeg_inside_png_url", "data:image/png;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/", "invalid PNG signature"},
    {"truncated_png", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB", "unexpected end of PNG data"},
};
INSTANTIATE_TEST_SUITE_P(Table, DecodeDataUrlError, ::testing::ValuesIn(kUrlCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DecodeDataUrl, RoundTripsBothColourTypesPixelExact) {
  for (std::uint8_t alpha : {std::uint8_t{255}, std::uint8_t{17}}) {
    const RgbaImage img = image_of(97, 61, alpha);
    const auto png = encode_png(img);
    ASSERT_TRUE(png);
    // Byte 25 is the colour type in IHDR: 8 bytes of signature, 4 of length, 4 of chunk name, 8 of
    // width and height, 1 of depth. 2 is RGB and 6 is RGBA, so an opaque image is stored without
    // alpha.
    EXPECT_EQ((*png)[25], alpha == 255 ? 2 : 6);
    const auto back = decode_png_data_url(data_url(*png));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, img);
  }
}

TEST(DecodeDataUrl, WithBytesHandsBackThePng) {
  const auto png = *encode_png(image_of(5, 4, 9));
  const auto decoded = decode_png_data_url_with_bytes(data_url(png));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->png, as_text(png));
  EXPECT_EQ(decoded->image, image_of(5, 4, 9));
  // AAAA is sound base64 for three zero bytes, so the prefix and the base64 pass and the signature
  // is what fails.
  EXPECT_EQ(decode_png_data_url_with_bytes("data:image/png;base64,AAAA").error(), "invalid PNG signature");
  EXPECT_EQ(decode_png_data_url_with_bytes("data:image/gif;base64,AAAA").error(), "unsupported data url");
}

TEST(ImageValue, SharesItsBytesAndCopiesBackToRgba) {
  const auto png = *encode_png(image_of(5, 4, 9));
  const auto decoded = decode_png_data_url_image(data_url(png));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_TRUE(decoded->png);
  EXPECT_EQ(*decoded->png, as_text(png));
  const Image copy = *decoded;  // a copy shares the pixels, never duplicates them
  EXPECT_EQ(copy.pixels.data, decoded->pixels.data);
  EXPECT_EQ(rgba_copy(copy), image_of(5, 4, 9));

  // A BGRX view with padded rows comes back as tight RGBA, alpha 255.
  const std::vector<std::uint8_t> bgrx = {1, 2, 3, 0, 4,  5,  6,  0, 99, 99, 99, 99,
                                          7, 8, 9, 0, 10, 11, 12, 0, 99, 99, 99, 99};
  // Rows are 12 bytes apart but hold 8 bytes of pixels; the 99s are padding and must not turn up
  // in the copy. With both pointers null the image only views bgrx, which has to outlive it.
  const Image screen{PixelView{bgrx.data(), 2, 2, 12, PixelLayout::Bgrx}, nullptr, nullptr};
  EXPECT_EQ(rgba_copy(screen), (RgbaImage{2, 2, {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}}));
  EXPECT_TRUE(rgba_copy(Image{}).pixels.empty());
}

TEST(DecodeDataUrl, ExpandsOtherFormatsToEightBitRgba) {
  // 16-bit RGB: high bytes kept, alpha 255.
  std::vector<std::uint8_t> rgb16 = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x00};
  auto img = decode_png(as_text(write_png({2, 1, PNG_COLOR_TYPE_RGB, 16, false, {}, {}}, rgb16)));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{0x12, 0x56, 0x9A, 255, 0xFF, 0x00, 0x80, 255}));

  // 4-bit grey: scaled to 8 bits.
  img = decode_png(as_text(write_png({2, 1, PNG_COLOR_TYPE_GRAY, 4, false, {}, {}}, {0xF0})));
  ASSERT_TRUE(img) << img.error();
  // The byte 0xF0 holds two pixels, the left one in the high half: 15 becomes 15 * 17 = 255 and 0
  // stays 0, repeated over red, green and blue.
  EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));

  // Palette with a transparent entry.
  PngSpec pal{2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {{10, 20, 30}, {40, 50, 60}}, {0}};
  // Only entry 0 has an alpha in the file; entry 1 lies past the end of that list and so counts as
  // opaque.
  img = decode_png(as_text(write_png(pal, {0, 1})));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{10, 20, 30, 0, 40, 50, 60, 255}));

  // Grey with alpha, interlaced.
  std::vector<std::uint8_t> ga;
  // Grey and alpha differ for each of the 81 pixels, so one put in the wrong place by the
  // interlace passes is noticed. A side of 9 goes one past the 8 x 8 block in which Adam7 repeats.
  for (int i = 0; i < 9 * 9; ++i) {
    ga.push_back(static_cast<std::uint8_t>(i));
    ga.push_back(static_cast<std::uint8_t>(255 - i));
  }
  img = decode_png(as_text(write_png({9, 9, PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, {}, {}}, ga)));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->pixels.size(), 9u * 9 * 4);
  for (int i = 0; i < 81; ++i) {
    EXPECT_EQ(img->pixels[i * 4], i);
    EXPECT_EQ(img->pixels[i * 4 + 2], i);
    EXPECT_EQ(img->pixels[i * 4 + 3], 255 - i);
  }
}

// Pixels with flat runs, gradients and noise, so libpng's adaptive filtering picks every filter type.
std::vector<std::uint8_t> mixed_pixels(std::uint32_t w, std::uint32_t h, int channels, unsigned seed) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * channels);
  std::uint32_t state = seed;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // The generator steps for every channel, used or not, and wraps at 32 bits, so a seed
        // gives the same pixels on every platform.
        state = state * 1664525u + 1013904223u;
        // Tiles 16 pixels wide and 8 high take turns with four patterns, shifted by one for each
        // channel. At pixel (0, 0) red is the flat 200, green the gradient and blue the noise,
        // which uses the generator's top byte because its low bits repeat quickly.
        const std::uint32_t region = (x / 16 + y / 8 + static_cast<std::uint32_t>(c)) % 4;
        const std::uint8_t v = region == 0   ? 200
                               : region == 1 ? static_cast<std::uint8_t>(x + y * c)
                               : region == 2 ? static_cast<std::uint8_t>(state >> 24)
                                             : static_cast<std::uint8_t>((x * y) >> 3);
        px[(static_cast<std::size_t>(y) * w + x) * channels + c] = v;
      }
  return px;
}

std::vector<std::uint8_t> libpng_simplified_rgba(const std::vector<std::uint8_t>& png) {
  auto image = test_support::libpng_read_rgba(png);
  EXPECT_TRUE(image.ok) << image.message;
  // The move is needed because a member of a local variable is not moved out by itself on return;
  // without it the pixels would be copied.
  return std::move(image.rgba);
}

// Files as other encoders write them (adaptive filters, IDAT split in many chunks) decode exactly as libpng does.
TEST(DecodePng, MatchesLibpngOnEveryFilterType) {
  for (int color : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA}) {
    // One pixel has no neighbours to predict from, three pixels make very short rows, and 257 x
    // 129 gives longer rows with odd sides.
    for (auto [w, h] : {std::pair{1u, 1u}, std::pair{3u, 200u}, std::pair{257u, 129u}}) {
      const int channels = color == PNG_COLOR_TYPE_RGB ? 3 : 4;
      const auto png = write_png({w, h, color, 8, false, {}, {}}, mixed_pixels(w, h, channels, w * h));
      const auto img = decode_png_data_url(data_url(png));
      ASSERT_TRUE(img) << img.error();
      EXPECT_EQ(img->pixels, libpng_simplified_rgba(png)) << "colour " << color << " " << w << "x" << h;
    }
  }
}

TEST(DecodePng, DamagedDataIsAnErrorNotAnImage) {
  auto png = write_png({64, 64, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}}, mixed_pixels(64, 64, 4, 1));
  // IEND takes the last 12 bytes and the CRC of the IDAT the 4 before them, so this byte lies 14
  // from the end of the compressed data.
  png[png.size() - 30] ^= 0x40;  // inside the last IDAT: its CRC no longer matches
  const auto img = decode_png(as_text(png));
  ASSERT_FALSE(img);
  EXPECT_FALSE(img.error().empty());
}

// A chunk put in right after IHDR, its CRC right or wrong.
std::vector<std::uint8_t> with_chunk(std::vector<std::uint8_t> png, const char (&type)[5], bool good_crc) {
  std::vector<std::uint8_t> chunk = {0,
                                     0,
                                     0,
                                     3,
                                     static_cast<std::uint8_t>(type[0]),
                                     static_cast<std::uint8_t>(type[1]),
                                     static_cast<std::uint8_t>(type[2]),
                                     static_cast<std::uint8_t>(type[3]),
                                     'x',
                                     'y',
                                     'z'};
  // The CRC covers the name and the data but not the length: 4 + 3 = 7 bytes, starting after the
  // first 4.
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, 7));
  if (!good_crc) crc ^= 0x1234;
  for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> s));
  // Offset 33 is the end of IHDR: 8 bytes of signature, then 4 of length, 4 of name, 13 of data
  // and 4 of CRC.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

// Whatever the chunk, the decoder takes or refuses the file exactly as libpng does, and takes it with its pixels.
TEST(DecodePng, OddChunksAreJudgedAsLibpngJudgesThem) {
  struct Case {
    const char* name;
    // An array of five, so that only a name of exactly four characters and its closing zero
    // compiles.
    const char (&type)[5];
    bool good_crc;
    bool accepted;
  };
  // The case of the first letter tells a critical chunk (capital) from an ancillary one. The bad
  // name is written as two literals because \x would otherwise take the hex digits c and d into
  // the escape.
  const Case cases[] = {
      {"bad name and CRC",
       "a\x01"
       "cd",
       false, false},
      {"bad name, right CRC",
       "a\x01"
       "cd",
       true, false},
      {"unknown critical chunk", "ABCD", true, false},
      {"unknown ancillary chunk", "abCd", true, true},
      {"ancillary chunk with a bad CRC is dropped", "abCd", false, true},
  };
  for (int color : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA}) {
    const int channels = color == PNG_COLOR_TYPE_RGB ? 3 : 4;
    const auto plain = write_png({40, 30, color, 8, false, {}, {}}, mixed_pixels(40, 30, channels, 7));
    for (const Case& c : cases) {
      const auto png = with_chunk(plain, c.type, c.good_crc);
      const auto reference = test_support::libpng_read_rgba(png);
      // libpng is asked first: if the table's expectation is wrong, the test stops here and does
      // not blame the decoder.
      ASSERT_EQ(reference.ok, c.accepted) << c.name << ": the table disagrees with libpng";
      const auto img = decode_png(as_text(png));
      ASSERT_EQ(img.has_value(), c.accepted) << c.name << " colour " << color;
      if (img) {
        EXPECT_EQ(img->pixels, reference.rgba) << c.name;
      }
    }
  }
}

TEST(DecodePng, ColourKeyOfAnRgbImageBecomesTransparency) {
  png_color_16 key{};
  key.red = 1;
  key.green = 2;
  key.blue = 3;
  test_support::LibpngWriter writer;
  png_structp png = writer.png();
  png_infop info = writer.info();
  png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // For RGB the transparency is one colour, not a list of alphas, so the list is left null.
  // PngSpec has no field for such a key, which is why this test drives libpng itself.
  png_set_tRNS(png, info, nullptr, 0, &key);
  png_write_info(png, info);
  std::uint8_t row[6] = {1, 2, 3, 9, 9, 9};
  png_write_row(png, row);
  const auto out = writer.finish();
  const auto img = decode_png(as_text(out));
  ASSERT_TRUE(img) << img.error();
  // The first pixel equals the key and gets alpha 0 but keeps its colour; the second does not
  // match and is opaque.
  EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{1, 2, 3, 0, 9, 9, 9, 255}));
}

// A PNG that only claims its size: signature and IHDR, with a valid CRC.
std::string header_only_png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(v >> s));
  // The rest of IHDR: depth 8, colour type 6 (RGBA), then compression, filter method and
  // interlace, all 0.
  png.insert(png.end(), {8, 6, 0, 0, 0});
  // Skips the 8 bytes of signature and 4 of length, then covers the name and the 13 bytes of data,
  // 17 in all.
  const auto crc = crc32(0, png.data() + 12, 17);
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
  return as_text(png);
}

TEST(DecodeDataUrl, RefusesHugeImagesBeforeAllocating) {
  // The first two break the limit on one side. In the third both sides are allowed, but 10001 *
  // 10000 = 100,010,000 pixels are too many together. No pixel data follows the header, so this
  // error text shows that the size was judged before the data was missed.
  for (auto [w, h] : {std::pair{32769u, 1u}, std::pair{1u, 40000u}, std::pair{10001u, 10000u}}) {
    const auto img = decode_png(header_only_png(w, h));
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), "image too large");
  }
  // At the limits the header passes and the missing data is what fails.
  const auto img = decode_png(header_only_png(32768, 3051));
  ASSERT_FALSE(img);
  // 32768 * 3051 = 99,975,168 pixels, with the width exactly at the side limit, so a check that
  // refused the limit itself would fail here.
  EXPECT_NE(img.error(), "image too large");
}

TEST(EncodePng, ColourTypeFollowsOpacity) {
  RgbaImage img = image_of(16, 16);
  EXPECT_EQ((*encode_png(img))[25], 2);
  // The alpha byte of pixel 200 out of 256: a single pixel one step below opaque must be enough to
  // switch the whole file to RGBA.
  img.pixels[4 * 200 + 3] = 254;
  EXPECT_EQ((*encode_png(img))[25], 6);
  EXPECT_EQ(*decode_png(as_text(*encode_png(img))), img);
}

TEST(EncodePng, ZeroSizedImageGivesNothing) {
  EXPECT_FALSE(encode_png(RgbaImage{0, 5, {}}));
  EXPECT_FALSE(encode_png(RgbaImage{5, 0, {}}));
}

TEST(SanitizeFileName, Table) {
  // Only an empty name is replaced by the default; a name of three spaces is kept as it is.
  EXPECT_EQ(sanitize_file_name(""), "Screenshot");
  EXPECT_EQ(sanitize_file_name("a/b:c"), "a_b_c");
  EXPECT_EQ(sanitize_file_name("   "), "   ");
  EXPECT_EQ(sanitize_file_name("<>:\"/\\|?*"), "_________");
  // The two bytes of the UTF-8 letter and the tab pass through unchanged.
  EXPECT_EQ(sanitize_file_name("Bild \xC3\xA4\t.png"), "Bild \xC3\xA4\t.png");
}

class FakeClipboard : public ClipboardImageSink {
 public:
  Status write_image(const Image& image) override {
    // Counted before the failure check, so a failed attempt is a write too, and zero means the
    // sink was not called at all.
    ++writes;
    if (!fail_with.empty()) return fail(fail_with);
    // Takes its own copy of the pixels, so held can be compared after the image passed in is gone.
    // A failing write returns earlier and leaves it as it was.
    held = rgba_copy(image);
    return ok();
  }
  int writes = 0;
  // While empty, writes succeed; otherwise this is the error they return.
  std::string fail_with;
  RgbaImage held;
};

TEST(WriteClipboardImage, WritesReportsAndSkipsEmptyImages) {
  FakeClipboard clipboard;
  // The qualifier picks the function in varnel itself that makes an Image from an RgbaImage, not
  // the pattern helper above. The result has two levels: the outer one says whether an error
  // occurred, the inner bool whether anything was written, so an empty image is a success holding
  // false.
  auto r = write_clipboard_image(clipboard, varnel::image_of(RgbaImage{0, 5, {}}));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(clipboard.writes, 0);

  const RgbaImage img = image_of(3, 2, 128);
  r = write_clipboard_image(clipboard, varnel::image_of(img));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(clipboard.held, img);

  clipboard.fail_with = "clipboard owner vanished";
  r = write_clipboard_image(clipboard, varnel::image_of(img));
  ASSERT_FALSE(r);
  // The sink's own error text must reach the caller unchanged.
  EXPECT_EQ(r.error(), "clipboard owner vanished");
}

TEST(PngWorthKeeping, KeepsCompressedPngsAndEncodesUncompressedOnesAfresh) {
  // 100 * 10 pixels of 3 bytes each. The raw RGB size is the yardstick even though these pixels
  // have an alpha of 7.
  const Image img = varnel::image_of(image_of(100, 10, 7));  // raw RGB: 3000 bytes
  struct Row {
    const char* name;
    std::size_t png_size;
    bool keep;
  } rows[] = {{"none at hand", 0, false},
              {"compressed", 400, true},
              {"just under the raw RGB size", 2999, true},
              {"stored RGB (pixels, filter bytes, headers)", 3000 + 10 + 60, false},
              {"stored RGBA", 4000 + 10 + 60, false}};
  // A size of 0 means there is no PNG to keep. The stored sizes add one filter byte for each of
  // the 10 rows and 60 bytes of headers, so 3070 and 4070 are encoded afresh while 2999 is kept.
  for (const Row& row : rows) EXPECT_EQ(png_worth_keeping(row.png_size, img), row.keep) << row.name;
}

}  // namespace
}  // namespace varnel
