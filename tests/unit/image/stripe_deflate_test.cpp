#include "src/image/stripe_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace varnel {
namespace {

// zlib's inflate of a raw deflate stream; nothing when it is not one whole valid stream.
std::optional<std::vector<std::uint8_t>> inflate_raw(const DeflatedBytes& stream, std::size_t expected) {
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
  std::vector<std::uint8_t> (*make)();
};
void PrintTo(const Input& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint8_t> noise() {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> v(300'000);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}
std::vector<std::uint8_t> zeros() { return std::vector<std::uint8_t>(500'000, 0); }
// Mostly zeros with scattered values and repeats at many distances: filtered rows of a screen with text.
std::vector<std::uint8_t> screen_rows() {
  std::mt19937 rng(2);
  std::vector<std::uint8_t> v(700'000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = rng() % 5 == 0 ? static_cast<std::uint8_t>(rng() % 7) : 0;
  for (std::size_t i = 40'000; i < v.size(); i += 97) v[i] = v[i - 40'000 + (i % 13'000)];
  return v;
}
// Bytes drawn with halving odds, so an unlimited code would want lengths past 15 bits.
std::vector<std::uint8_t> skewed() {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> v(400'000);
  for (auto& b : v) b = static_cast<std::uint8_t>(__builtin_ctz(rng() | 0x80000000u));
  return v;
}

class StripeDeflaterStream : public testing::TestWithParam<Input> {};

// Stripes of every mode, given whole or in parts, some empty, one after another form one stream.
TEST_P(StripeDeflaterStream, StripesJoinIntoOneStreamThatInflatesToTheInput) {
  const std::vector<std::uint8_t> data = GetParam().make();
  constexpr StripeMode kModes[] = {StripeMode::Deflate, StripeMode::Literals, StripeMode::Store};
  for (const bool last_whole : {false, true}) {
    StripeDeflater deflater;
    DeflatedBytes stream;
    std::mt19937 rng(9);
    std::size_t at = 0;
    for (int index = 0; at < data.size() || index < 3; ++index) {
      const std::size_t len = std::min<std::size_t>(data.size() - at, index == 1 ? 0 : rng() % 150'000);
      const bool last = at + len == data.size() && index >= 2;
      const StripeMode mode = kModes[index % 3];
      if (last ? last_whole : index % 2 == 0) {
        ASSERT_TRUE(deflater.compress(data.data() + at, len, last, mode, stream));
      } else {
        ASSERT_TRUE(deflater.begin(mode));
        for (std::size_t part = 0; part < len; part += 20'000)
          ASSERT_TRUE(deflater.add(data.data() + at + part, std::min<std::size_t>(20'000, len - part), stream));
        ASSERT_TRUE(deflater.end(last, stream));
      }
      at += len;
      if (last) break;
    }
    const auto inflated = inflate_raw(stream, data.size());
    ASSERT_TRUE(inflated.has_value()) << "not one valid stream";
    EXPECT_TRUE(*inflated == data);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, StripeDeflaterStream,
                         testing::Values(Input{"noise", noise}, Input{"zeros", zeros},
                                         Input{"screen_rows", screen_rows}, Input{"skewed", skewed}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnel
