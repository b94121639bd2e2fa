#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "src/image/png_parts.h"

namespace varnel {
namespace {

// The SUB filter to RGB written out plainly, one byte at a time: each byte minus the same byte of the pixel to its
// left.
template <int kRed, int kBlue>
std::vector<std::uint8_t> reference(const std::vector<std::uint8_t>& src, int width, std::size_t* zeros) {
  std::vector<std::uint8_t> out;
  for (int x = 0; x < width; ++x) {
    for (const int channel : {kRed, 1, kBlue}) {
      const int left = x == 0 ? 0 : src[static_cast<std::size_t>(x - 1) * 4 + channel];
      const auto byte = static_cast<std::uint8_t>(src[static_cast<std::size_t>(x) * 4 + channel] - left);
      out.push_back(byte);
      *zeros += byte == 0;
    }
  }
  return out;
}

// Rows of every width around the four-pixel steps of the vector path, flat and noisy, both channel orders: the
// filtered bytes and the count of zero bytes (which picks how a stripe is packed) match the plain form, and
// nothing is written past the row.
TEST(PngFilter, SubFilterMatchesThePlainFormAtEveryWidth) {
  std::mt19937 rng(11);
  for (int width = 1; width <= 67; ++width) {
    for (const bool flat : {false, true}) {
      std::vector<std::uint8_t> src(static_cast<std::size_t>(width) * 4);
      for (std::size_t i = 0; i < src.size(); ++i)
        src[i] =
            flat ? static_cast<std::uint8_t>(i % 4 == 3 ? rng() : 40 + (i / 4 / 9)) : static_cast<std::uint8_t>(rng());
      const std::size_t row = static_cast<std::size_t>(width) * 3;

      std::size_t want_zeros = 0;
      const auto want = reference<2, 0>(src, width, &want_zeros);
      std::vector<std::uint8_t> got(row + 16, 0xA5);
      std::size_t zeros = 0;
      const std::uint8_t* end = png_parts::sub_filter_to_rgb<2, 0, true>(src.data(), width, got.data(), &zeros);
      EXPECT_EQ(end, got.data() + row) << width;
      EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(row)), want) << width;
      EXPECT_EQ(zeros, want_zeros) << width;
      for (std::size_t i = row; i < got.size(); ++i)
        ASSERT_EQ(got[i], 0xA5) << "written past the row at width " << width;

      std::size_t unused = 0;
      const auto want_rgba = reference<0, 2>(src, width, &unused);
      std::vector<std::uint8_t> rgba(row);
      png_parts::sub_filter_to_rgb<0, 2>(src.data(), width, rgba.data());
      EXPECT_EQ(rgba, want_rgba) << width;
    }
  }
}

}  // namespace
}  // namespace varnel
