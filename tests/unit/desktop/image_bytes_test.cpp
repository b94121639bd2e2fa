#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "desktop/clipboard.h"

namespace {

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A 24-bit BMP of width x height whose pixel rows are all present only when `rows` says so.
std::string bmp(std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
  const std::uint32_t stride = (width * 3 + 3) / 4 * 4;
  std::string out = "BM";
  put_le(out, 54 + stride * height, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, width, 4);
  put_le(out, height, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  for (int i = 0; i < 6; ++i) put_le(out, 0, 4);
  out.append(static_cast<std::size_t>(stride) * rows, '\x40');
  return out;
}

// The framework's decoder takes formats the program has no reader of its own for (BMP here); a header that claims
// too much is refused before anything the size of the image is allocated.
TEST(DecodeImageBytes, RefusesOversizedImagesFromTheirHeader) {
  for (auto [w, h] : {std::pair{40000u, 2u}, std::pair{2u, 40000u}, std::pair{30000u, 30000u}}) {
    const auto start = std::chrono::steady_clock::now();
    auto image = desktop::decode_image_bytes(bmp(w, h, 2));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(image) << w << "x" << h;
    EXPECT_EQ(image.error(), "image too large: " + std::to_string(w) + "x" + std::to_string(h));
  }
}

TEST(DecodeImageBytes, DecodesASmallImageAndRefusesGarbage) {
  auto image = desktop::decode_image_bytes(bmp(3, 2, 2));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  ASSERT_EQ(image->rgba.size(), 3u * 2 * 4);
  EXPECT_EQ(image->rgba[0], 0x40);
  EXPECT_EQ(image->rgba[3], 0xff);
  EXPECT_FALSE(desktop::decode_image_bytes("not an image at all"));
  EXPECT_FALSE(desktop::decode_image_bytes(""));
}

}  // namespace
