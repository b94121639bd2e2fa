#include "src/image/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "src/image/output.h"
#include "src/image/png_parts.h"
#include "support/libpng.h"

namespace varnel {
namespace {

// Pixels with structure (flat areas, edges) and noise, so every filter and match path is taken.
std::vector<std::uint8_t> test_pixels(int width, int height, std::size_t stride, bool opaque, unsigned seed) {
  std::vector<std::uint8_t> px(stride * static_cast<std::size_t>(height), 0xEE);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = px.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
      const bool noisy = (x / 7 + y / 5) % 3 == 0;
      p[0] = static_cast<std::uint8_t>(noisy ? rng() : x * 3);
      p[1] = static_cast<std::uint8_t>(noisy ? rng() : y * 5);
      p[2] = static_cast<std::uint8_t>(noisy ? rng() : (x ^ y));
      p[3] = opaque ? 255 : static_cast<std::uint8_t>(rng());
    }
  return px;
}

struct Header {
  std::uint32_t width, height;
  int depth, color;
};

Header read_header(const std::vector<std::uint8_t>& png) {
  auto be = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           png[at + 3];
  };
  return {be(16), be(20), png[24], png[25]};
}

// Decodes with libpng itself (CRC and Adler-32 checked), independent of our own decoder.
std::vector<std::uint8_t> libpng_rgba(const std::vector<std::uint8_t>& png, std::uint32_t& w, std::uint32_t& h) {
  auto image = test_support::libpng_read_rgba(png);
  EXPECT_TRUE(image.ok) << image.message;
  w = image.width;
  h = image.height;
  return std::move(image.rgba);
}

struct SizeCase {
  const char* name;
  int width, height;
  bool opaque;
  PixelLayout layout;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class PngRoundTrip : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PngRoundTrip, DecodesToTheSamePixels) {
  const SizeCase& c = GetParam();
  const std::size_t stride = static_cast<std::size_t>(c.width) * 4 + 12;  // padded rows
  auto px = test_pixels(c.width, c.height, stride, c.opaque, 7);
  const PixelView view{px.data(), c.width, c.height, stride, c.layout};
  const auto png = encode_png_pixels(view);
  const Header h = read_header(png);
  EXPECT_EQ(h.width, static_cast<std::uint32_t>(c.width));
  EXPECT_EQ(h.height, static_cast<std::uint32_t>(c.height));
  EXPECT_EQ(h.depth, 8);
  const bool expect_rgb = c.opaque || c.layout == PixelLayout::Bgrx;
  EXPECT_EQ(h.color, expect_rgb ? 2 : 6);

  std::uint32_t w = 0, hh = 0;
  const auto rgba = libpng_rgba(png, w, hh);
  ASSERT_EQ(rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const auto* s = px.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
      const auto* d = rgba.data() + (static_cast<std::size_t>(y) * c.width + x) * 4;
      const std::uint8_t r = c.layout == PixelLayout::Bgrx ? s[2] : s[0];
      const std::uint8_t b = c.layout == PixelLayout::Bgrx ? s[0] : s[2];
      const std::uint8_t a = expect_rgb ? 255 : s[3];
      ASSERT_TRUE(d[0] == r && d[1] == s[1] && d[2] == b && d[3] == a) << "pixel " << x << "," << y;
    }

  // The data URL form carries exactly the same file.
  EXPECT_EQ(encode_png_data_url(view),
            png_data_url(std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
}

const SizeCase kSizes[] = {
    {"one_pixel_rgba", 1, 1, false, PixelLayout::Rgba},
    {"one_pixel_bgrx", 1, 1, true, PixelLayout::Bgrx},
    {"single_stripe", 37, 20, true, PixelLayout::Rgba},
    {"many_stripes_opaque", 301, 517, true, PixelLayout::Rgba},
    {"many_stripes_alpha", 129, 333, false, PixelLayout::Rgba},
    {"many_stripes_bgrx", 640, 481, true, PixelLayout::Bgrx},
    {"tall_narrow", 1, 2000, false, PixelLayout::Rgba},
    {"wide_short", 3000, 2, true, PixelLayout::Bgrx},
};
INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip, ::testing::ValuesIn(kSizes),
                         [](const auto& row) { return std::string(row.param.name); });

// The overlay's form: stripes of noise are stored (and read back exactly), flat stripes stay compressed, and the
// pooled compressors go back to compressing for the next image.
TEST(PngWriter, StoresStripesThatHardlyCompress) {
  const int width = 1500, height = 600;  // several chunks per stripe
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> noise(stride * height);
  std::mt19937 rng(3);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  const std::vector<std::uint8_t> flat(stride * height, 0x5A);
  const PixelView noisy{noise.data(), width, height, stride, PixelLayout::Bgrx};
  const PixelView plain{flat.data(), width, height, stride, PixelLayout::Bgrx};
  const std::string plain_before = encode_png_data_url(plain);

  const auto stored = decode_png_data_url_with_bytes(encode_png_data_url(noisy, PngPacking::StoreIncompressible));
  ASSERT_TRUE(stored) << stored.error();
  const std::size_t raw = static_cast<std::size_t>(width) * 3 * height;
  EXPECT_GT(stored->png.size(), raw);  // stored: every byte of the filtered rows is there
  std::vector<std::uint8_t> bytes(stored->png.begin(), stored->png.end());
  std::uint32_t w = 0, h = 0;
  const auto rgba = libpng_rgba(bytes, w, h);
  ASSERT_EQ(rgba.size(), static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    const auto* s = noise.data() + i * 4;
    const auto* d = rgba.data() + i * 4;
    ASSERT_TRUE(d[0] == s[2] && d[1] == s[1] && d[2] == s[0] && d[3] == 255) << "pixel " << i;
  }
  EXPECT_EQ(stored->image.pixels, rgba);

  // A flat image stays compressed (the probe's flush costs a few bytes per stripe) and decodes the same.
  const std::string plain_probed = encode_png_data_url(plain, PngPacking::StoreIncompressible);
  EXPECT_LT(plain_before.size(), raw / 50);
  EXPECT_LT(plain_probed.size(), plain_before.size() + plain_before.size() / 20);
  const auto a = decode_png_data_url(plain_before);
  const auto b = decode_png_data_url(plain_probed);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->pixels == b->pixels);
  // Workers that stored a stripe compress again in the next plain encode.
  EXPECT_TRUE(encode_png_data_url(plain) == plain_before);
}

TEST(PngWriter, ConcurrentEncodesGiveIdenticalFiles) {
  auto px = test_pixels(400, 400, 1600, true, 3);
  const PixelView view{px.data(), 400, 400, 1600, PixelLayout::Bgrx};
  const auto expected = encode_png_pixels(view);
  std::vector<std::vector<std::uint8_t>> results(6);
  {
    std::vector<std::jthread> threads;
    for (auto& r : results) threads.emplace_back([&r, &view] { r = encode_png_pixels(view); });
  }
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(PngWriter, RgbaFormKeepsAlphaOfOpaqueImages) {
  auto px = test_pixels(50, 70, 200, true, 5);
  const PixelView view{px.data(), 50, 70, 200, PixelLayout::Rgba};
  const auto png = encode_png_pixels_rgba(view);
  EXPECT_EQ(read_header(png).color, 6);
  std::uint32_t w = 0, h = 0;
  const auto rgba = libpng_rgba(png, w, h);
  for (int y = 0; y < 70; ++y)
    ASSERT_EQ(std::memcmp(rgba.data() + y * 200, px.data() + y * 200, 200), 0) << "row " << y;
}

TEST(PngWriter, HasOnlyIhdrIdatIend) {
  auto px = test_pixels(64, 300, 256, false, 1);
  const auto png = encode_png_pixels({px.data(), 64, 300, 256, PixelLayout::Rgba});
  std::vector<std::string> chunks;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t len = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                              (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
    chunks.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    at += 12 + len;
  }
  // The IDAT data may come in several chunks (one a stripe, so a reader can take them as they are made).
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front(), "IHDR");
  EXPECT_EQ(chunks.back(), "IEND");
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT") << i;
}

// The rows' filters as the file carries them: its IDAT data joined and inflated by zlib.
std::vector<std::uint8_t> row_filters(const std::vector<std::uint8_t>& png, std::size_t row_bytes, int rows) {
  std::vector<std::uint8_t> idat;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t len = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                              (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0)
      idat.insert(idat.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  png.begin() + static_cast<std::ptrdiff_t>(at + 8 + len));
    at += 12 + len;
  }
  std::vector<std::uint8_t> raw(row_bytes * static_cast<std::size_t>(rows));
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, idat.data(), idat.size()), Z_OK);
  EXPECT_EQ(size, raw.size());
  std::vector<std::uint8_t> filters;
  for (int y = 0; y < rows; ++y) filters.push_back(raw[static_cast<std::size_t>(y) * row_bytes]);
  return filters;
}

// Each row gets the filter that suits it: rows that repeat the one above are coded against it (Up), which the
// fixed SUB filter never did, and ramps that jump from row to row are not; libpng reads the pixels back.
TEST(PngWriter, FiltersEachRowByWhatSuitsIt) {
  constexpr int kWidth = 180, kHeight = 120;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      const auto v = static_cast<std::uint8_t>(y < kHeight / 2 ? x * 37 : x + y % 2 * 100);
      p[0] = v;
      p[1] = static_cast<std::uint8_t>(v + 10);
      p[2] = static_cast<std::uint8_t>(255 - v);
      p[3] = 255;
    }
  const PixelView view{px.data(), kWidth, kHeight, static_cast<std::size_t>(kWidth) * 4, PixelLayout::Rgba};
  const auto png = encode_png_pixels(view);
  const auto filters = row_filters(png, 1 + kWidth * 3, kHeight);
  ASSERT_EQ(filters.size(), static_cast<std::size_t>(kHeight));
  for (int y = 1; y < kHeight / 2; ++y) EXPECT_EQ(filters[static_cast<std::size_t>(y)], 2) << "row " << y;
  for (int y = kHeight / 2 + 1; y < kHeight; ++y) EXPECT_NE(filters[static_cast<std::size_t>(y)], 2) << "row " << y;

  std::uint32_t w = 0, h = 0;
  const auto rgba = libpng_rgba(png, w, h);
  EXPECT_EQ(rgba, px);
}

// A paste encodes the same kind of image again and again: the second time, the stripes' compressed bytes go to memory
// already in place, not to fresh pages (a fault each 4 KiB, costing about as much as the compression), while the
// pieces stay whole and in order, and encodings of other images in between, kept as views or copied, stay intact.
//
// Told by where the stripes are written, not by counting page faults: how many stripes wait at once for one the
// scheduler held back differs from run to run, and a run that held back more than any before rightly takes new
// buffers. An encoding kept as views holds every stripe at once, so after it the pool has a buffer for each. Runs in
// a process of its own (tests/CMakeLists.txt), where no earlier encoding of another size left buffers in the pool.
TEST(PngWriterMemory, StripeMemoryIsReusedAcrossEncodings) {
  // Noise in a third of it: about 1.3 MiB of PNG.
  constexpr int kSide = 1024;
  auto px = test_pixels(kSide, kSide, kSide * 4, true, 11);
  const PixelView view{px.data(), kSide, kSide, kSide * 4, PixelLayout::Bgrx};
  const auto expected = encode_png_pixels(view);
  const std::string_view expected_bytes(reinterpret_cast<const char*>(expected.data()), expected.size());
  ASSERT_EQ(encode_png_data_url(view), png_data_url(expected_bytes));

  // Pieces are the signature and header, a stripe each, and the end.
  std::set<const char*> stripe_memory;
  std::size_t stripes = 0;
  for (int round = 0; round < 4; ++round) {
    std::string streamed;
    std::vector<const char*> at;
    ASSERT_TRUE(encode_png_pieces(view, [&](std::string_view piece) {
      streamed.append(piece);
      at.push_back(piece.data());
      return true;
    }));
    ASSERT_EQ(streamed, expected_bytes);
    ASSERT_GT(at.size(), 3u);
    stripes = at.size() - 2;
    stripe_memory.insert(at.begin() + 1, at.end() - 1);
  }
  EXPECT_LE(stripe_memory.size(), stripes) << "stripes written to memory not in place before";

  // Other images in between, concurrently, in every form: each decodes to its own pixels.
  auto small = test_pixels(300, 200, 1200, false, 12);
  const PixelView small_view{small.data(), 300, 200, 1200, PixelLayout::Rgba};
  const auto small_png = encode_png_pixels(small_view);
  std::string url_big, url_small;
  {
    std::jthread a([&] { url_big = encode_png_data_url(view); });
    std::jthread b([&] { url_small = encode_png_data_url(small_view); });
    std::jthread c([&] { EXPECT_EQ(encode_png_pixels(view), expected); });
  }
  EXPECT_EQ(url_big, png_data_url(expected_bytes));
  EXPECT_EQ(url_small,
            png_data_url(std::string_view(reinterpret_cast<const char*>(small_png.data()), small_png.size())));
  std::uint32_t w = 0, h = 0;
  const auto rgba = libpng_rgba(small_png, w, h);
  ASSERT_EQ(rgba.size(), small.size());
  for (int y = 0; y < 200; ++y) ASSERT_EQ(std::memcmp(rgba.data() + y * 1200, small.data() + y * 1200, 1200), 0);
}

// The encoders start a thread per core the process may run on, not per core of the machine.
TEST(PngWriter, CountsOnlyTheCoresThisThreadMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned confined = png_parts::usable_cores();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(confined, 1u);
  EXPECT_EQ(png_parts::usable_cores(), std::min(16u, static_cast<unsigned>(CPU_COUNT(&all))));
}

}  // namespace
}  // namespace varnel
