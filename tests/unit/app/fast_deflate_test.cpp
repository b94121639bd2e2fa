#include "src/app/fast_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace varnel {
namespace {

// zlib's inflate of a raw deflate stream; none when it is not one whole valid stream.
std::optional<std::vector<std::uint8_t>> inflate_raw(const std::vector<std::uint8_t>& stream, std::size_t expected) {
  std::vector<std::uint8_t> out(expected + 64);
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  zs.next_in = const_cast<Bytef*>(stream.data());
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  out.resize(zs.total_out);
  inflateEnd(&zs);
  if (!whole) return std::nullopt;
  return out;
}

struct Input {
  const char* name;
  std::size_t size;
  std::vector<std::uint8_t> (*make)(std::size_t);
};

std::vector<std::uint8_t> noise(std::size_t n) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}
std::vector<std::uint8_t> zeros(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }
// Mostly zeros with scattered values: filtered rows of a flat screen with text.
std::vector<std::uint8_t> sparse(std::size_t n) {
  std::mt19937 rng(2);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = rng() % 5 == 0 ? static_cast<std::uint8_t>(rng()) : 0;
  return v;
}
// Repeats at many distances, up to and past the window.
std::vector<std::uint8_t> repeats(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i % 251) * (i / 40'000 % 3) + i / 33'000);
  return v;
}
// Literals drawn with halving odds (the k-th about once in 2^k), so the rarest would get codes longer than
// 15 bits without the limit.
std::vector<std::uint8_t> skewed(std::size_t n) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(__builtin_ctz(rng() | 0x80000000u));
  return v;
}

class StripDeflaterRoundTrip : public testing::TestWithParam<Input> {};

TEST_P(StripDeflaterRoundTrip, PiecesJoinIntoOneStreamThatInflatesToTheInput) {
  const auto data = GetParam().make(GetParam().size);
  StripDeflater deflater;
  // Whole, and cut in pieces of which some are stored, as the strips of an image are.
  for (const std::size_t piece : {data.size() + 1, std::size_t{7}, std::size_t{65'536}, std::size_t{100'003}}) {
    std::vector<std::uint8_t> stream, buffer;
    std::size_t at = 0;
    int index = 0;
    do {
      const std::size_t len = std::min(piece, data.size() - at);
      const bool last = at + len == data.size();
      const std::size_t n = index++ % 3 == 2 ? StripDeflater::store(data.data() + at, len, last, buffer)
                                             : deflater.compress(data.data() + at, len, last, buffer);
      stream.insert(stream.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      at += len;
    } while (at < data.size());
    const auto back = inflate_raw(stream, data.size());
    ASSERT_TRUE(back.has_value()) << "pieces of " << piece;
    EXPECT_TRUE(*back == data) << "pieces of " << piece;
    // Never much larger than storing.
    EXPECT_LE(stream.size(), data.size() + data.size() / 100 + 64 * (data.size() / std::min(piece, data.size() + 1) + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, StripDeflaterRoundTrip,
                         testing::Values(Input{"empty", 0, zeros}, Input{"one_byte", 1, noise},
                                         Input{"shorter_than_a_search", 9, sparse},
                                         Input{"noise", 300'000, noise}, Input{"zeros", 300'000, zeros},
                                         Input{"sparse", 400'000, sparse}, Input{"repeats", 200'000, repeats},
                                         Input{"skewed", 1'000'000, skewed}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(StripDeflater, CompressesScreenLikeRowsLikeZlibsFastestLevel) {
  const auto data = sparse(400'000);
  std::vector<std::uint8_t> buffer;
  const std::size_t ours = StripDeflater().compress(data.data(), data.size(), true, buffer);
  uLongf theirs = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> z(theirs);
  ASSERT_EQ(compress2(z.data(), &theirs, data.data(), static_cast<uLong>(data.size()), 1), Z_OK);
  EXPECT_LT(static_cast<double>(ours), static_cast<double>(theirs) * 1.1);
}

}  // namespace
}  // namespace varnel
