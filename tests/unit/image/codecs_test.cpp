#include <gtest/gtest.h>

#include <zlib.h>

#include "src/image/codecs.h"
#include "src/image/png_writer.h"

namespace varnel {
namespace {

TEST(ImageCodecs, FormatsFlatteningAndFiles) {
  const auto img = flatten_over_white(RgbaImage{2, 1, {10, 20, 30, 0, 10, 20, 30, 255}});
  EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{255, 255, 255, 255, 10, 20, 30, 255}));
  EXPECT_EQ(format_from_content("\xff\xd8\xff\xe0"), ImageFormat::Jpeg);
  EXPECT_FALSE(format_from_content("<html>"));
  EXPECT_FALSE(read_image_file("/"));  // a folder is no image file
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

TEST(ImageCodecs, AHeaderPastTheSideLimitIsRefusedBeforeItsPixelsAreAllocated) {
  // The same valid image at the limit and past it: only the size in the header differs, so the refusal comes from
  // the header check (a decoder that went on would decode 40000 x 1 pixels without trouble).
  const std::string at_limit = one_row_png(kMaxImageSide);
  const std::string past = one_row_png(40000);
  const auto decoded = decode_png_data_url(png_data_url(at_limit));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, kMaxImageSide);
  ASSERT_TRUE(decode_image(at_limit, ImageFormat::Png));

  const auto refused = decode_png_data_url(png_data_url(past));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("too large"), std::string::npos) << refused.error();
  const auto refused_pin = decode_image(past, ImageFormat::Png);
  ASSERT_FALSE(refused_pin);
  EXPECT_NE(refused_pin.error().find("too large"), std::string::npos) << refused_pin.error();
}

}  // namespace
}  // namespace varnel
