#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "src/image/png_filter.h"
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

// The five filters as the PNG format defines them, one byte at a time.
int plain_paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

std::uint8_t plain_filtered(int f, const std::vector<std::uint8_t>& cur, const std::vector<std::uint8_t>& prev,
                            std::size_t i, unsigned bpp) {
  const int x = cur[i], a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
  const int predicted[] = {0, a, b, (a + b) / 2, plain_paeth(a, b, c)};
  return static_cast<std::uint8_t>(x - predicted[f]);
}

// Rows of every width around the 32-byte steps of the vector path, for RGB and RGBA, of noise, of smooth ramps and
// of the bytes at the ends of the range (where the Paeth distances and the average overflow a byte): each filter's
// bytes and cost match the plain form, the least cost wins with the earlier filter on a tie, and nothing is written
// past the row.
TEST(PngFilter, AdaptiveFilterMatchesThePlainForm) {
  std::mt19937 rng(5);
  for (const unsigned bpp : {3u, 4u}) {
    for (std::size_t n = bpp; n <= 40 * bpp; n += bpp) {
      for (int kind = 0; kind < 3; ++kind) {
        std::vector<std::uint8_t> cur(n), prev(n);
        for (std::size_t i = 0; i < n; ++i) {
          if (kind == 0) {
            cur[i] = static_cast<std::uint8_t>(rng());
            prev[i] = static_cast<std::uint8_t>(rng());
          } else if (kind == 1) {
            cur[i] = static_cast<std::uint8_t>(100 + i / bpp * 2 + rng() % 3);
            prev[i] = static_cast<std::uint8_t>(98 + i / bpp * 2 + rng() % 3);
          } else {
            const std::uint8_t ends[] = {0, 1, 127, 128, 254, 255};
            cur[i] = ends[rng() % 6];
            prev[i] = ends[rng() % 6];
          }
        }
        png_filter::PaddedRow c, p;
        c.resize(n);
        p.resize(n);
        std::copy(cur.begin(), cur.end(), c.data());
        std::copy(prev.begin(), prev.end(), p.data());

        const png_filter::Costs costs = png_filter::costs(c.data(), p.data(), n, bpp);
        std::uint64_t want_costs[5] = {};
        for (int f = 0; f < 5; ++f) {
          std::vector<std::uint8_t> want(n);
          for (std::size_t i = 0; i < n; ++i) {
            want[i] = plain_filtered(f, cur, prev, i, bpp);
            want_costs[f] += want[i] < 128 ? want[i] : 256u - want[i];
          }
          std::vector<std::uint8_t> got(n + 32, 0xA5);
          png_filter::apply(static_cast<png_filter::Filter>(f), c.data(), p.data(), n, bpp, got.data());
          ASSERT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n)), want)
              << "filter " << f << " bpp " << bpp << " n " << n << " kind " << kind;
          for (std::size_t i = n; i < got.size(); ++i) ASSERT_EQ(got[i], 0xA5) << "written past the row";
          EXPECT_EQ(costs.of[f], want_costs[f]) << "filter " << f << " bpp " << bpp << " n " << n;
        }
        int best = 0;
        for (int f = 1; f < 5; ++f)
          if (want_costs[f] < want_costs[best]) best = f;
        std::vector<std::uint8_t> row(n + 1 + 32);
        const std::uint8_t* end = png_filter::filter_row(c.data(), p.data(), n, bpp, row.data());
        EXPECT_EQ(end, row.data() + n + 1);
        EXPECT_EQ(row[0], best);
      }
    }
  }
}

// A smooth vertical ramp is best told by the row above, a horizontal one by the pixel to the left, a flat zero row
// by nothing at all.
TEST(PngFilter, ChoosesTheFilterThatFitsTheRow) {
  const std::size_t n = 300;
  png_filter::PaddedRow cur, prev;
  cur.resize(n);
  prev.resize(n);
  std::vector<std::uint8_t> out(n + 1 + 32);
  for (std::size_t i = 0; i < n; ++i) {
    cur.data()[i] = static_cast<std::uint8_t>(7 * i);
    prev.data()[i] = static_cast<std::uint8_t>(7 * i);
  }
  png_filter::filter_row(cur.data(), prev.data(), n, 3, out.data());
  EXPECT_EQ(out[0], static_cast<std::uint8_t>(png_filter::Filter::Up));
  for (std::size_t i = 0; i < n; ++i) {
    cur.data()[i] = static_cast<std::uint8_t>(50 + i / 3);
    prev.data()[i] = static_cast<std::uint8_t>(200 - i);
  }
  png_filter::filter_row(cur.data(), prev.data(), n, 3, out.data());
  EXPECT_EQ(out[0], static_cast<std::uint8_t>(png_filter::Filter::Sub));
  std::fill(cur.data(), cur.data() + n, 0);
  png_filter::filter_row(cur.data(), prev.data(), n, 3, out.data());
  EXPECT_EQ(out[0], static_cast<std::uint8_t>(png_filter::Filter::None));
}

}  // namespace
}  // namespace varnel
