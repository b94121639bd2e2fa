#include "src/scroll/stitch_preview.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "src/image/png_parts.h"
#include "src/image/png_writer.h"
#include "src/scroll/stitcher.h"
#include "src/scroll/stitch_cpu.h"

namespace varnel {

namespace {

#if defined(__x86_64__)
__attribute__((target("avx2"))) void band_quotients_avx2(const std::uint32_t* bottom, const std::uint32_t* top,
                                                         const double* reciprocal, std::size_t n, std::int32_t* out) {
  const __m256d half = _mm256_set1_pd(0.5);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i sums = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i)));
    const __m256d q = _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(sums), half), _mm256_loadu_pd(reciprocal + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvttpd_epi32(q));
  }
  for (; i < n; ++i) {
    out[i] = static_cast<std::int32_t>((static_cast<double>(bottom[i] - top[i]) + 0.5) * reciprocal[i]);
  }
}

#endif

// The floors of (bottom - top) / count of n sums, each through its reciprocal (the products scale_preview makes
// one at a time otherwise, so the same bytes), into `out`. The differences must stay below 2^31.
void band_quotients(const std::uint32_t* bottom, const std::uint32_t* top, const double* reciprocal, std::size_t n,
                    std::int32_t* out) {
#if defined(__x86_64__)
  if (stitch::has_avx2()) {
    band_quotients_avx2(bottom, top, reciprocal, n, out);
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::int32_t>((static_cast<double>(bottom[i] - top[i]) + 0.5) * reciprocal[i]);
  }
}

// Asks for n values from `at` to be brought into the cache.
void prefetch_rows(const std::uint32_t* at, std::size_t n) {
  const auto* bytes = reinterpret_cast<const char*>(at);
  for (std::size_t i = 0; i < n * sizeof(std::uint32_t); i += 64) __builtin_prefetch(bytes + i);
}

}  // namespace

RgbaImage scale_thumbnail(const std::uint8_t* pixels, std::uint32_t width, std::uint64_t height) {
  RgbaImage out;
  if (width == 0 || height == 0 || pixels == nullptr) return out;
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  const std::uint64_t tw = std::min<std::uint64_t>(w, 208);
  const std::uint64_t th = std::max<std::uint64_t>(1, tw * h / w);
  out.width = static_cast<std::uint32_t>(tw);
  out.height = static_cast<std::uint32_t>(th);
  out.pixels.resize(tw * th * 4);
  std::vector<std::uint64_t> x0s(tw);
  std::vector<std::uint64_t> x1s(tw);
  for (std::uint64_t x = 0; x < tw; ++x) {
    x0s[x] = x * w / tw;
    x1s[x] = std::min(w, std::max(x0s[x] + 1, (x + 1) * w / tw));
  }
  std::vector<std::uint64_t> sums(tw * 3);
  for (std::uint64_t y = 0; y < th; ++y) {
    const std::uint64_t h0 = y * h / th;
    const std::uint64_t h1 = std::min(h, std::max(h0 + 1, (y + 1) * h / th));
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint64_t sy = h0; sy < h1; ++sy) {
      const std::uint8_t* row = pixels + sy * w * 4;
      for (std::uint64_t x = 0; x < tw; ++x) {
        std::uint64_t r = 0;
        std::uint64_t g = 0;
        std::uint64_t b = 0;
        for (std::uint64_t sx = x0s[x]; sx < x1s[x]; ++sx) {
          r += row[sx * 4];
          g += row[sx * 4 + 1];
          b += row[sx * 4 + 2];
        }
        sums[x * 3] += r;
        sums[x * 3 + 1] += g;
        sums[x * 3 + 2] += b;
      }
    }
    for (std::uint64_t x = 0; x < tw; ++x) {
      const std::uint64_t n = (x1s[x] - x0s[x]) * (h1 - h0);
      std::uint8_t* px = out.pixels.data() + (y * tw + x) * 4;
      px[0] = static_cast<std::uint8_t>(sums[x * 3] / n);
      px[1] = static_cast<std::uint8_t>(sums[x * 3 + 1] / n);
      px[2] = static_cast<std::uint8_t>(sums[x * 3 + 2] / n);
      px[3] = 255;
    }
  }
  return out;
}

RgbaImage scale_thumbnail(const RgbaImage& image) {
  if (image.pixels.size() < 4ULL * image.width * image.height) return {};
  return scale_thumbnail(image.pixels.data(), image.width, image.height);
}

PreviewSize preview_size(std::uint32_t width, std::uint64_t height, std::uint32_t bins) {
  // The panel shows the preview a few hundred pixels high at most: past kThumbMaxRows rows it is made narrower
  // instead of taller, so its cost (and its PNG's) stays the same however tall the capture grows.
  constexpr std::uint64_t kThumbMaxRows = 1024;
  std::uint64_t tw = bins;
  std::uint64_t th = std::max<std::uint64_t>(1, tw * height / width);
  if (th > kThumbMaxRows) {
    tw = std::max<std::uint64_t>(1, bins * kThumbMaxRows / th);
    th = std::max<std::uint64_t>(1, tw * height / width);
    th = std::min(th, kThumbMaxRows);
  }
  return {static_cast<std::uint32_t>(tw), static_cast<std::uint32_t>(th)};
}

void scale_preview(const PreviewRows& p, RgbaImage& out) {
  out.width = 0;
  out.height = 0;
  const std::uint64_t h = p.image_height;
  if (p.image_width == 0 || h == 0 || p.col_begin.empty() || p.rows.empty()) {
    out.pixels.clear();
    return;
  }
  const std::uint64_t bins = p.col_begin.size();
  const PreviewSize size = preview_size(p.image_width, h, static_cast<std::uint32_t>(bins));
  const std::uint64_t tw = size.width;
  const std::uint64_t th = size.height;
  out.width = static_cast<std::uint32_t>(tw);
  out.height = static_cast<std::uint32_t>(th);
  out.pixels.resize(tw * th * 4);
  const std::size_t n = bins * 3;
  // Per preview column: the full-width preview's columns it takes together, and the image columns they cover.
  std::vector<std::uint32_t> b0s(tw);
  std::vector<std::uint32_t> b1s(tw);
  std::vector<std::uint64_t> widths(tw);
  for (std::uint64_t x = 0; x < tw; ++x) {
    const std::uint64_t b0 = x * bins / tw;
    const std::uint64_t b1 = std::max(b0 + 1, (x + 1) * bins / tw);
    b0s[x] = static_cast<std::uint32_t>(b0);
    b1s[x] = static_cast<std::uint32_t>(b1);
    widths[x] = p.col_end[b1 - 1] - p.col_begin[b0];
  }
  // The reciprocals of the columns' pixel counts for a number of rows: a preview row takes one of two numbers of
  // image rows, so two tables serve them all.
  struct Reciprocals {
    std::uint64_t rows = 0;
    std::vector<double> of;
  };
  std::array<Reciprocals, 2> tables;
  std::size_t next_table = 0;
  const auto reciprocals = [&](std::uint64_t rows) -> const std::vector<double>& {
    for (const Reciprocals& t : tables) {
      if (t.rows == rows) return t.of;
    }
    Reciprocals& t = tables[next_table];
    next_table ^= 1U;
    t.rows = rows;
    t.of.resize(tw);
    for (std::uint64_t x = 0; x < tw; ++x) t.of[x] = 1.0 / static_cast<double>(widths[x] * rows);
    return t.of;
  };
  std::vector<std::uint32_t> band(n);
  // A preview as wide as the table (the usual case): each channel's sum divided on its own, four at a time.
  const bool direct = tw == bins;
  const std::uint64_t widest = *std::max_element(widths.begin(), widths.end());
  std::array<std::vector<double>, 2> per_channel;
  std::array<std::uint64_t, 2> per_channel_rows{0, 0};
  std::vector<std::int32_t> quotients(direct ? n : 0);
  // A preview row's image rows end where the next one's begin, the last at the image's end.
  const auto row_bottom = [&](std::uint64_t y) { return y + 1 < th ? (y + 1) * h / th : h; };
  for (std::uint64_t y = 0; y < th; ++y) {
    const std::uint64_t h0 = y * h / th;
    const std::uint64_t h1 = row_bottom(y);
    const std::uint32_t* top = p.rows[y];
    const std::uint32_t* bottom = p.rows[y + 1];
    // The next row's sums lie a few table rows further on, past what the processor fetches ahead by itself.
    if (y + 1 < th) prefetch_rows(p.rows[y + 2], n);
    const std::vector<double>& reciprocal = reciprocals(h1 - h0);
    std::uint8_t* px = out.pixels.data() + y * tw * 4;
    // Sums below 2^31 convert exactly through 32-bit lanes.
    if (direct && widest * (h1 - h0) * 255 < (1ULL << 31)) {
      std::size_t use = per_channel_rows[0] == h1 - h0 ? 0 : 1;
      if (per_channel_rows[use] != h1 - h0) {
        use = per_channel_rows[0] == 0 ? 0 : 1;
        per_channel_rows[use] = h1 - h0;
        per_channel[use].resize(n);
        for (std::size_t i = 0; i < n; ++i) per_channel[use][i] = reciprocal[i / 3];
      }
      band_quotients(bottom, top, per_channel[use].data(), n, quotients.data());
      for (std::uint64_t x = 0; x < tw; ++x, px += 4) {
        px[0] = static_cast<std::uint8_t>(quotients[x * 3]);
        px[1] = static_cast<std::uint8_t>(quotients[x * 3 + 1]);
        px[2] = static_cast<std::uint8_t>(quotients[x * 3 + 2]);
        px[3] = 255;
      }
      continue;
    }
    // The sums of the preview row's image rows, per full-width preview column and channel.
    for (std::size_t i = 0; i < n; ++i) band[i] = bottom[i] - top[i];
    for (std::uint64_t x = 0; x < tw; ++x, px += 4) {
      std::uint64_t sums[3] = {0, 0, 0};
      for (std::uint32_t b = b0s[x]; b < b1s[x]; ++b) {
        for (int c = 0; c < 3; ++c) sums[c] += band[b * 3 + c];
      }
      // The integer quotient through one reciprocal instead of three 64-bit divisions. The exact quotient's
      // fraction is a multiple of 1 / count; half a step more keeps its floor, and the roundings of the product
      // err by far less than half a step (count is at most the image's 30 million pixels), so the floor is exact.
      for (int c = 0; c < 3; ++c) {
        px[c] = static_cast<std::uint8_t>((static_cast<double>(sums[c]) + 0.5) * reciprocal[x]);
      }
      px[3] = 255;
    }
  }
}

std::optional<std::string> thumbnail_data_url(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() < 4ULL * image.width * image.height) {
    return std::nullopt;
  }
  const PixelView view{image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                       4ULL * image.width, PixelLayout::Rgba};
  return encode_png_data_url(view);
}

namespace {

// The preview's buffers, kept per thread for the next step: a fresh megabyte for every step costs this machine's
// page faults, which take longer than making the preview.
struct PreviewScratch {
  RgbaImage image;
  std::vector<std::uint8_t> filtered;
  std::vector<std::uint8_t> png;
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor{nullptr,
                                                                                           &libdeflate_free_compressor};
};

PreviewScratch& preview_scratch() {
  thread_local PreviewScratch scratch;
  return scratch;
}

// A chunk's length and type at `at`.
void put_chunk_head(std::uint8_t* at, std::uint32_t length, const char* type) {
  png_parts::put_u32(at, length);
  std::memcpy(at + 4, type, 4);
}

// The CRC of the chunk whose type starts at `type` and whose data ends at `end`, written at `end`.
void put_crc(std::uint8_t* type, std::uint8_t* end) {
  png_parts::put_u32(end, libdeflate_crc32(0, type, static_cast<std::size_t>(end - type)));
}

}  // namespace

std::optional<std::string> preview_data_url(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() < 4ULL * image.width * image.height) {
    return std::nullopt;
  }
  // A preview is a few hundred kilobytes at most: one thread and the fastest level make it in a millisecond or
  // two, where the writer for whole screenshots would start a thread per core for it.
  PreviewScratch& s = preview_scratch();
  if (!s.compressor) s.compressor.reset(libdeflate_alloc_compressor(1));
  if (!s.compressor) return std::nullopt;
  const std::size_t row_bytes = 3ULL * image.width + 1;
  // The buffers only grow, so a step of the same size as the last touches no new memory and clears none.
  if (s.filtered.size() < row_bytes * image.height) s.filtered.resize(row_bytes * image.height);
  const std::size_t raw = row_bytes * image.height;
  std::uint8_t* dst = s.filtered.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    *dst++ = 1;  // the SUB filter
    dst = png_parts::sub_filter_to_rgb<0, 2>(image.pixels.data() + 4ULL * image.width * y,
                                             static_cast<int>(image.width), dst);
  }
  const auto head = png_parts::head(image.width, image.height, 2);
  const std::size_t bound = libdeflate_zlib_compress_bound(s.compressor.get(), raw);
  const std::size_t most = head.size() + 8 + bound + 4 + 12;
  if (s.png.size() < most) s.png.resize(most);
  std::uint8_t* out = s.png.data();
  std::memcpy(out, head.data(), head.size());
  std::uint8_t* idat = out + head.size();
  const std::size_t packed = libdeflate_zlib_compress(s.compressor.get(), s.filtered.data(), raw, idat + 8, bound);
  if (packed == 0) return std::nullopt;
  put_chunk_head(idat, static_cast<std::uint32_t>(packed), "IDAT");
  put_crc(idat + 4, idat + 8 + packed);
  std::uint8_t* iend = idat + 8 + packed + 4;
  put_chunk_head(iend, 0, "IEND");
  put_crc(iend + 4, iend + 8);
  const auto used = static_cast<std::size_t>(iend + 12 - out);
  return png_parts::data_url_of_pieces({std::string_view(reinterpret_cast<const char*>(out), used)});
}

std::optional<std::string> stitcher_thumbnail(const Stitcher& stitcher) {
  if (stitcher.width() == 0 || stitcher.height() == 0) return std::nullopt;
  return preview_rows_data_url(stitcher.preview_rows());
}

std::optional<std::string> preview_rows_data_url(const PreviewRows& rows) {
  PreviewScratch& s = preview_scratch();
  scale_preview(rows, s.image);
  return preview_data_url(s.image);
}

}  // namespace varnel
