#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "src/image/codecs.h"
#include "src/image/png_writer.h"

namespace varnel {
namespace {

TEST(ImageCodecs, FormatsFlatteningAndFiles) {
  const RgbaImage two{2, 1, {10, 20, 30, 0, 10, 20, 30, 255}};
  EXPECT_EQ(flatten_over_white(rgba_view(two)).pixels,
            (std::vector<std::uint8_t>{255, 255, 255, 255, 10, 20, 30, 255}));
  // Rows apart and BGRX: only the pixels are read, in their order.
  const std::vector<std::uint8_t> bgrx{30, 20, 10, 0, 99, 99, 99, 99};
  EXPECT_EQ(flatten_over_white(PixelView{bgrx.data(), 1, 1, 8, PixelLayout::Bgrx}).pixels,
            (std::vector<std::uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(format_from_content("\xff\xd8\xff\xe0"), ImageFormat::Jpeg);
  EXPECT_FALSE(format_from_content("<html>"));
  EXPECT_FALSE(read_image_file("/"));  // a folder is no image file
}

// A JPEG has no alpha: a transparent part comes out white, whatever colour its pixels hold, and an opaque one
// keeps its colour.
TEST(ImageCodecs, JpegShowsTransparencyOverWhite) {
  RgbaImage image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const bool left = (i / 4) % 16 < 8;
    image.pixels[i] = 200;
    image.pixels[i + 3] = left ? 0 : 255;  // left half transparent red, right half opaque red
  }
  const auto jpeg = encode_image_file(image, ImageFormat::Jpeg, 95);
  ASSERT_TRUE(jpeg) << jpeg.error();
  const auto back =
      decode_image(std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()), ImageFormat::Jpeg);
  ASSERT_TRUE(back) << back.error();
  const auto at = [&](std::size_t x, std::size_t c) { return int{back->pixels[(8 * 16 + x) * 4 + c]}; };
  EXPECT_GT(at(2, 1), 240);  // white: green and blue high
  EXPECT_GT(at(2, 2), 240);
  EXPECT_GT(at(13, 0), 180);  // red stays red
  EXPECT_LT(at(13, 1), 30);
}

// A whole, valid RGB PNG of width x 1 black pixels.
std::string one_row_png(std::uint32_t width) {
  const auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  const auto chunk = [&be32](std::string& out, const char* kind, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(kind, 4) + data;
    out += body;
    be32(out, static_cast<std::uint32_t>(
                  ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string header;
  be32(header, width);
  be32(header, 1);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  const std::string row(1 + std::size_t{width} * 3, '\0');
  std::string packed(::compressBound(static_cast<uLong>(row.size())), '\0');
  uLongf packed_size = static_cast<uLongf>(packed.size());
  EXPECT_EQ(::compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                       reinterpret_cast<const Bytef*>(row.data()), static_cast<uLong>(row.size())),
            Z_OK);
  packed.resize(packed_size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// The largest single allocation through operator new on this thread while it watches (see the replacement at the
// end of this file): the decoders hold pixels in vectors, so a decode that allocated its pixels shows here.
thread_local bool t_watching_allocations = false;
thread_local std::size_t t_largest_allocation = 0;

template <typename Work>
std::size_t largest_allocation_during(Work&& work) {
  t_largest_allocation = 0;
  t_watching_allocations = true;
  work();
  t_watching_allocations = false;
  return t_largest_allocation;
}

TEST(ImageCodecs, AHeaderPastTheSideLimitIsRefusedBeforeItsPixelsAreAllocated) {
  // The same valid image at the limit and past it: only the size in the header differs, so a decoder that went on
  // would decode 40000 x 1 pixels without trouble. One row of it is 120000 bytes in RGB, 160000 in RGBA.
  const std::string at_limit = one_row_png(kMaxImageSide);
  const std::string past = one_row_png(40000);
  constexpr std::size_t kOneRowOfPast = 40000 * 3;
  const std::string at_limit_url = png_data_url(at_limit);
  const std::string past_url = png_data_url(past);

  // The image at the limit is decoded, and its pixels (32768 x 4 bytes) are seen being allocated.
  Result<RgbaImage> decoded = fail("not run");
  EXPECT_GE(largest_allocation_during([&] { decoded = decode_png_data_url(at_limit_url); }), kOneRowOfPast);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, kMaxImageSide);
  EXPECT_GE(largest_allocation_during([&] { decoded = decode_image(at_limit, ImageFormat::Png); }), kOneRowOfPast);
  ASSERT_TRUE(decoded) << decoded.error();

  // Past it, refused with nothing of the pixels' size allocated first.
  EXPECT_LT(largest_allocation_during([&] { decoded = decode_png_data_url(past_url); }), kOneRowOfPast);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("too large"), std::string::npos) << decoded.error();
  EXPECT_LT(largest_allocation_during([&] { decoded = decode_image(past, ImageFormat::Png); }), kOneRowOfPast);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("too large"), std::string::npos) << decoded.error();
}

}  // namespace
}  // namespace varnel

// Replaces the global allocation functions of this test program to note the largest allocation while a test
// watches; they allocate as the library's do (operator new[] and the sized and array deletes come here).
void* operator new(std::size_t size) {
  if (varnel::t_watching_allocations) varnel::t_largest_allocation = std::max(varnel::t_largest_allocation, size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The compiler sees free() take what operator new gave; here both are malloc's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
