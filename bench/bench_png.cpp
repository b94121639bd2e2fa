// PNG encoding and data-URL decoding at screen sizes, against libpng at its default settings.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sodium.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "src/image/output.h"
#include "src/image/png_writer.h"
#include "tests/support/libpng.h"

namespace {

using varnel::PixelLayout;
using varnel::PixelView;

// The value is each benchmark's first argument, printed under the name "photo", so photo:0 is the
// text frame and photo:1 the photograph.
enum Content { kText = 0, kPhoto = 1 };

// A BGRX frame like a desktop of text: white page, dark glyph strokes in lines, a title bar and a sidebar.
std::vector<std::uint8_t> text_frame(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  // A fixed seed gives the same frame on every run, so encoded sizes and times can be compared
  // between runs.
  std::mt19937 rng(42);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      std::uint8_t r = 255, g = 255, b = 255;
      // The title bar is tested first, so it also covers the top of the sidebar, which is w / 8
      // wide: 240 pixels of 1920.
      if (y < 40) {
        r = 0x2b;
        g = 0x2d;
        b = 0x31;
      } else if (x < w / 8) {
        r = 0xf0;
        g = 0xf2;
        b = 0xf5;
      }
      p[0] = b;
      p[1] = g;
      p[2] = r;
      // The fourth byte is only padding in this layout; rgba_of writes 255 in its place.
      p[3] = 0;
    }
  }
  // Glyphs: small boxes of 7x12 pixels with random strokes, in lines of 18 pixels.
  for (int line = 60; line + 14 < h; line += 18) {
    // Text starts 20 pixels right of the sidebar, at x = 260 for a width of 1920.
    int x = w / 8 + 20;
    // A ragged right edge: at a width of 1920 a line ends between 1241 and 1880, since the draw
    // takes 0 to 639 off w - 40.
    const int line_end = w - 40 - static_cast<int>(rng() % (w / 3));
    while (x + 8 < line_end) {
      const unsigned glyph = rng();
      // One value in 16 leaves a gap, as between words.
      if ((glyph & 15) == 0) {
        x += 7;
        continue;
      }  // a space
      // Six columns are drawn and the seventh stays white as letter spacing. Ink may fall only on
      // the left column, on rows 0, 4 and 8 and on one column picked by the glyph; a bit of the
      // glyph then decides each pixel. The % 29 keeps the shift below the width of an unsigned.
      for (int gy = 0; gy < 12; ++gy)
        for (int gx = 0; gx < 6; ++gx)
          if ((glyph >> ((gy * 3 + gx) % 29)) & 1 && (gx == 0 || gy % 4 == 0 || gx == static_cast<int>(glyph % 6))) {
            std::uint8_t* p = px.data() + (static_cast<std::size_t>(line + gy) * w + x + gx) * 4;
            // The remainder is 0 to 59, so the grey lies between 20 and 79, dark against the white
            // page.
            const std::uint8_t v = static_cast<std::uint8_t>(20 + (glyph >> 8) % 60);  // antialiased-ish greys
            p[0] = p[1] = p[2] = v;
          }
      x += 7;
    }
  }
  return px;
}

// A BGRX frame like a photograph: smooth colour fields with fine noise everywhere.
std::vector<std::uint8_t> photo_frame(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      // One draw of -4 to 4 is shared by the three channels, so the noise changes brightness
      // rather than hue. The cast comes before the subtraction because the generator's result is
      // unsigned and would wrap below zero.
      const int n = static_cast<int>(rng() % 9) - 4;
      // The fields below run from 0.1 to 0.9, which is 25.5 to 229.5 before noise, so the clamp
      // only guards the cast should the amplitudes be raised.
      auto c = [&](double v) { return static_cast<std::uint8_t>(std::clamp(v * 255.0 + n, 0.0, 255.0)); };
      p[2] = c(0.5 + 0.4 * std::sin(fx * 9 + fy * 3));
      p[1] = c(0.5 + 0.4 * std::sin(fy * 7 - fx * 2));
      p[0] = c(0.5 + 0.4 * std::cos((fx + fy) * 5));
      p[3] = 0;
    }
  return px;
}

// Builds each frame once per content and size and keeps it until the process ends, because the
// library may call a benchmark function several times while it looks for an iteration count. The
// returned reference stays valid as other frames are added, since map nodes do not move. Nothing
// locks the cache, so it is meant for benchmarks run on one thread.
const std::vector<std::uint8_t>& frame(int content, int w, int h) {
  static std::map<std::tuple<int, int, int>, std::vector<std::uint8_t>> cache;
  auto key = std::make_tuple(content, w, h);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, content == kText ? text_frame(w, h) : photo_frame(w, h)).first;
  return it->second;
}

// Swaps blue and red and makes every pixel opaque: the title bar's bytes 31 2d 31-style order
// aside, a pixel stored as B, G, R, 0 comes out as R, G, B, 255.
varnel::RgbaImage rgba_of(const std::vector<std::uint8_t>& bgrx, int w, int h) {
  varnel::RgbaImage img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  img.pixels.resize(bgrx.size());
  for (std::size_t i = 0; i < bgrx.size(); i += 4) {
    img.pixels[i] = bgrx[i + 2];
    img.pixels[i + 1] = bgrx[i + 1];
    img.pixels[i + 2] = bgrx[i];
    img.pixels[i + 3] = 255;
  }
  return img;
}

// libpng with nothing changed: default compression level and adaptive filtering; RGB input.
std::vector<std::uint8_t> libpng_default(const std::vector<std::uint8_t>& bgrx, int w, int h) {
  varnel::test_support::LibpngWriter writer;
  png_structp png = writer.png();
  png_infop info = writer.info();
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Both transformations are set after png_write_info, as libpng expects when writing: the header
  // declares plain RGB, while the rows handed over are BGR with a fourth byte that the filler
  // setting drops.
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(bgrx.data() + static_cast<std::size_t>(y) * w * 4));
  return writer.finish();
}

// The rate counter is multiplied by the iteration count and divided by the elapsed time: a 1920 x
// 1080 frame is 2.0736 Mpx, so 10 ms an iteration reads as about 207 Mpx/s. The byte count is
// whatever the caller measured, which for the data URL benchmarks is the length of the base64
// text.
void set_labels(benchmark::State& state, std::size_t bytes, int w, int h) {
  state.counters["png_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["Mpx/s"] =
      benchmark::Counter(static_cast<double>(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_encode_png_pixels(benchmark::State& state) {
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  const auto& px = frame(static_cast<int>(state.range(0)), w, h);
  // The view points into the cached frame, so no pixels are copied; building the frame happens
  // before the timed loop.
  const PixelView view{px.data(), w, h, static_cast<std::size_t>(w) * 4, PixelLayout::Bgrx};
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = varnel::encode_png_pixels(view);
    size = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  set_labels(state, size, w, h);
}

void BM_encode_png_data_url(benchmark::State& state) {
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  const auto& px = frame(static_cast<int>(state.range(0)), w, h);
  const PixelView view{px.data(), w, h, static_cast<std::size_t>(w) * 4, PixelLayout::Bgrx};
  std::size_t size = 0;
  for (auto _ : state) {
    auto url = varnel::encode_png_data_url(view);
    // This counts base64 text, so png_MB reads about a third higher here than for the same PNG in
    // binary.
    size = url.size();
    benchmark::DoNotOptimize(url.data());
  }
  set_labels(state, size, w, h);
}

void BM_encode_png_rgba_image(benchmark::State& state) {
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  // The conversion to RGBA is done once, outside the timed loop.
  const auto img = rgba_of(frame(static_cast<int>(state.range(0)), w, h), w, h);
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = varnel::encode_png(img);
    size = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  set_labels(state, size, w, h);
}

// The clipboard's PNG of a copied selection (opaque RGBA pixels): as it is made now, RGB when opaque, into the
// string the clipboard keeps; and kept RGBA, as it was made before.
void BM_clipboard_png(benchmark::State& state) {
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  const auto img = rgba_of(frame(static_cast<int>(state.range(0)), w, h), w, h);
  // The view borrows the pixels of img, which has to outlive the loop.
  const PixelView view{img.pixels.data(), w, h, static_cast<std::size_t>(w) * 4, PixelLayout::Rgba};
  std::size_t size = 0;
  for (auto _ : state) {
    std::string png = varnel::encode_png_string(view);
    size = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  set_labels(state, size, w, h);
}

void BM_clipboard_png_keeping_alpha(benchmark::State& state) {
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  const auto img = rgba_of(frame(static_cast<int>(state.range(0)), w, h), w, h);
  const PixelView view{img.pixels.data(), w, h, static_cast<std::size_t>(w) * 4, PixelLayout::Rgba};
  std::size_t size = 0;
  for (auto _ : state) {
    // Pixels and view match BM_clipboard_png, so the two differ only in the encoder called.
    auto png = varnel::encode_png_pixels_rgba(view);
    size = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  set_labels(state, size, w, h);
}

void BM_libpng_default_encode(benchmark::State& state) {
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  const auto& px = frame(static_cast<int>(state.range(0)), w, h);
  std::size_t size = 0;
  for (auto _ : state) {
    // Each iteration sets up a new libpng writer, so that setup is part of the measured time.
    auto png = libpng_default(px, w, h);
    size = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  set_labels(state, size, w, h);
}

// A page-made PNG: what a canvas export typically is, a default-settings RGBA PNG.
std::string page_data_url(int content, int w, int h) {
  const auto img = rgba_of(frame(content, w, h), w, h);
  // libpng's simplified API needs the structure zeroed and its version set before the first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer given, this call only reports the size needed; the second call writes the PNG,
  // and size then holds the bytes written.
  png_image_write_to_memory(&image, nullptr, &size, 0, img.pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> png(size);
  png_image_write_to_memory(&image, png.data(), &size, 0, img.pixels.data(), 0, nullptr);
  png.resize(size);
  return varnel::png_data_url(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

void BM_decode_png_data_url(benchmark::State& state) {
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  // The URL is encoded before the loop, so only decoding is timed.
  const std::string url = page_data_url(static_cast<int>(state.range(0)), w, h);
  for (auto _ : state) {
    auto img = varnel::decode_png_data_url(url);
    if (!img) state.SkipWithError(img.error().c_str());
    benchmark::DoNotOptimize(img->pixels.data());
  }
  set_labels(state, url.size(), w, h);
}

// The plain way: libsodium base64 and libpng's simplified reader into RGBA.
void BM_libpng_default_decode_data_url(benchmark::State& state) {
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  const std::string url = page_data_url(static_cast<int>(state.range(0)), w, h);
  // Skips "data:image/png;base64,", which is 22 characters long. The view borrows from url.
  const std::string_view b64 = std::string_view(url).substr(22);
  for (auto _ : state) {
    // Four characters decode to three bytes, so this is an upper bound; with padding the true
    // length is one or two less, and bin_len carries it.
    std::vector<unsigned char> bin(b64.size() / 4 * 3);
    std::size_t bin_len = 0;
    sodium_base642bin(bin.data(), bin.size(), b64.data(), b64.size(), nullptr, &bin_len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, bin.data(), bin_len);
    // The format is set after the header is read, because that read fills in the file's own
    // format, and before PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  // The size reported is that of the input URL, not of the decoded pixels.
  set_labels(state, url.size(), w, h);
}

void sizes(benchmark::internal::Benchmark* b) {
  // Registers four runs, each content at both sizes. The order of the arguments must match
  // range(0), range(1) and range(2) in the benchmarks.
  for (int content : {kText, kPhoto})
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) b->Args({content, w, h});
  b->ArgNames({"photo", "w", "h"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_encode_png_pixels)->Apply(sizes);
BENCHMARK(BM_encode_png_data_url)->Apply(sizes);
BENCHMARK(BM_encode_png_rgba_image)->Apply(sizes);
// The selection of bench/snip_vs_flameshot.py: three quarters of each side of the screen.
void selections(benchmark::internal::Benchmark* b) {
  // Three quarters of 1920 x 1080 is 1440 x 810, and of 3840 x 2160 it is 2880 x 1620.
  for (int content : {kText, kPhoto})
    for (auto [w, h] : {std::pair{1440, 810}, std::pair{2880, 1620}}) b->Args({content, w, h});
  b->ArgNames({"photo", "w", "h"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_clipboard_png)->Apply(selections);
BENCHMARK(BM_clipboard_png_keeping_alpha)->Apply(selections);
// The fixed count of three replaces the library's own search for an iteration count.
BENCHMARK(BM_libpng_default_encode)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_decode_png_data_url)->Apply(sizes);
BENCHMARK(BM_libpng_default_decode_data_url)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
