#include "src/scroll/stitch_features.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>

namespace varnel::stitch {

FramePair& pair_scratch() {
  thread_local FramePair pair;
  return pair;
}

void measure_pair(const RgbaImage& a, const RgbaImage& b, FramePair& p) {
  const std::size_t row = 4ULL * a.width;
  p.groups = row / kGroupBytes;
  p.row_diff.assign(a.height, 0);
  p.row_spread.assign(a.height, 0);
  p.col_diff.assign(p.groups, 0);
  p.sums_a.resize(p.groups * a.height);
  p.sums_b.resize(p.groups * a.height);
  for (std::size_t y = 0; y < a.height; ++y) {
    const std::uint8_t* ra = a.pixels.data() + y * row;
    const std::uint8_t* rb = b.pixels.data() + y * row;
    std::uint16_t* sa = p.sums_a.data() + y * p.groups;
    std::uint16_t* sb = p.sums_b.data() + y * p.groups;
    std::uint64_t diff = 0;
    std::uint32_t spread = 0;
    for (std::size_t g = 0; g < p.groups; ++g) {
      const std::size_t o = g * kGroupBytes;
#if defined(__SSE2__)
      const __m128i zero = _mm_setzero_si128();
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + o));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + o + 16));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + o));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + o + 16));
      const __m128i d = _mm_add_epi64(_mm_sad_epu8(a0, b0), _mm_sad_epu8(a1, b1));
      const __m128i ka = _mm_add_epi64(_mm_sad_epu8(a0, zero), _mm_sad_epu8(a1, zero));
      const __m128i kb = _mm_add_epi64(_mm_sad_epu8(b0, zero), _mm_sad_epu8(b1, zero));
      const __m128i lo = _mm_unpacklo_epi64(d, ka);
      const __m128i hi = _mm_unpackhi_epi64(d, ka);
      const __m128i dk = _mm_add_epi64(lo, hi);  // [diff, sum a]
      const __m128i kbs = _mm_add_epi64(kb, _mm_unpackhi_epi64(kb, kb));
      const auto gd = static_cast<std::uint64_t>(_mm_cvtsi128_si64(dk));
      sa[g] = static_cast<std::uint16_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(dk, dk)));
      sb[g] = static_cast<std::uint16_t>(_mm_cvtsi128_si64(kbs));
#else
      std::uint64_t gd = 0;
      std::uint32_t ka = 0;
      std::uint32_t kb = 0;
      for (std::size_t i = 0; i < kGroupBytes; ++i) {
        gd += static_cast<std::uint64_t>(std::abs(int(ra[o + i]) - int(rb[o + i])));
        ka += ra[o + i];
        kb += rb[o + i];
      }
      sa[g] = static_cast<std::uint16_t>(ka);
      sb[g] = static_cast<std::uint16_t>(kb);
#endif
      diff += gd;
      spread += gd > kGroupBytes ? 1U : 0U;
      p.col_diff[g] += gd;
    }
    p.row_diff[y] = diff;
    p.row_spread[y] = spread;
  }
}

std::vector<std::uint16_t>& feature_scratch(int which) {
  thread_local std::vector<std::uint16_t> tables[2];
  return tables[which];
}

namespace {
// A row's mean deviation is scaled to kSpread (4 levels of a byte) when it is larger; its mean counts a quarter.
constexpr std::uint32_t kSpread = 4 * kScale;
constexpr int kMid = 255 * static_cast<int>(kScale) / 2;
constexpr int kMeanShare = 4;
}  // namespace

FeatureTable row_features(const std::vector<std::uint16_t>& sums, std::size_t groups,
                          const std::vector<std::size_t>& block_begin, std::size_t top, std::size_t bottom,
                          const std::vector<std::uint32_t>& columns, std::vector<std::uint16_t>& storage,
                          bool level) {
  const std::size_t blocks = block_begin.size() - 1;
  FeatureTable t{storage};
  t.storage.assign((bottom - top) * kBlocks + 8, 0);
  const auto address = reinterpret_cast<std::uintptr_t>(t.storage.data());
  std::uint16_t* base = t.storage.data() + ((16 - address % 16) % 16) / 2;
  t.rows = base;
  for (std::size_t y = top; y < bottom; ++y) {
    const std::uint16_t* s = sums.data() + y * groups;
    std::uint16_t* f = base + (y - top) * kBlocks;
    for (std::size_t k = 0; k < blocks; ++k) {
      std::uint32_t total = 0;
      for (std::size_t i = block_begin[k]; i < block_begin[k + 1]; ++i) total += s[columns[i]];
      f[k] = static_cast<std::uint16_t>(total * kScale / ((block_begin[k + 1] - block_begin[k]) * kGroupBytes));
    }
    if (!level) continue;
    // Rows that vary less than the spread keep their deviations as they are.
    std::uint32_t mean = 0;
    for (std::size_t k = 0; k < blocks; ++k) mean += f[k];
    mean /= static_cast<std::uint32_t>(blocks);
    std::uint32_t spread = 0;
    for (std::size_t k = 0; k < blocks; ++k) spread += static_cast<std::uint32_t>(std::abs(int(f[k]) - int(mean)));
    const std::uint32_t per = spread / static_cast<std::uint32_t>(blocks);
    const int unit = static_cast<int>(kSpread);
    for (std::size_t k = 0; k < blocks; ++k) {
      const int d = int(f[k]) - int(mean);
      const int scaled = per > kSpread ? d * unit / static_cast<int>(per) : d;
      f[k] = static_cast<std::uint16_t>(std::clamp(kMid + (static_cast<int>(mean) - kMid) / kMeanShare + scaled, 0, 2 * kMid));
    }
  }
  return t;
}

std::vector<std::uint8_t> informative_rows(const FeatureTable& f, std::size_t rows) {
  std::vector<std::uint8_t> out(rows, 0);
  for (std::size_t y = 1; y < rows; ++y) {
    if (row_distance(f.row(y), f.row(y - 1)) >= kInformative * kScale) out[y] = out[y - 1] = 1;
  }
  return out;
}

namespace {

// Ink: a colour byte that steps this far from the pixel to the left is a strong edge; this far, an edge at all.
constexpr int kStrongInk = 96;
constexpr int kWeakInk = 24;

// Bits [0, 16) of a byte mask of 4 pixels, one per pixel: set when any of its colour bytes is set.
inline std::uint64_t pixel_bits(unsigned m) {
  const unsigned any = m | (m >> 1) | (m >> 2);
  const unsigned sel = any & 0x1111U;
  return (sel | (sel >> 3) | (sel >> 6) | (sel >> 9)) & 0xFU;
}

void add_ink_row(const std::uint8_t* p, std::size_t width, std::size_t words, std::uint64_t* strong,
                 std::uint64_t* weak) {
  std::fill(strong, strong + words, 0);
  std::fill(weak, weak + words, 0);
  // Ink is where the colour steps from the pixel to the left: edges of strokes, whatever the background.
  std::size_t x = 1;
#if defined(__SSE2__)
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i strong_at = _mm_set1_epi8(static_cast<char>(kStrongInk - 1));
  const __m128i weak_at = _mm_set1_epi8(static_cast<char>(kWeakInk - 1));
  const __m128i zero = _mm_setzero_si128();
  for (; x + 4 <= width; x += 4) {
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x * 4)), colour);
    const __m128i left = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x * 4 - 4)), colour);
    const __m128i d = _mm_or_si128(_mm_subs_epu8(v, left), _mm_subs_epu8(left, v));
    const auto ms = static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(d, strong_at), zero))) & 0xFFFFU;
    const auto mw = static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(d, weak_at), zero))) & 0xFFFFU;
    const std::uint64_t bs = pixel_bits(ms);
    const std::uint64_t bw = pixel_bits(mw);
    strong[x / 64] |= bs << (x % 64);
    weak[x / 64] |= bw << (x % 64);
    if (x % 64 > 60) {
      // The four pixels straddle a word edge.
      strong[x / 64 + 1] |= bs >> (64 - x % 64);
      weak[x / 64 + 1] |= bw >> (64 - x % 64);
    }
  }
#endif
  for (; x < width; ++x) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(p[x * 4 + c]) - int(p[x * 4 - 4 + c])));
    if (d >= kStrongInk) strong[x / 64] |= std::uint64_t{1} << (x % 64);
    if (d >= kWeakInk) weak[x / 64] |= std::uint64_t{1} << (x % 64);
  }
  // Dilated by a pixel left and right, across word edges.
  std::uint64_t carry_in = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t v = weak[w];
    const std::uint64_t next = w + 1 < words ? weak[w + 1] : 0;
    weak[w] = v | (v << 1) | (v >> 1) | carry_in | (next << 63);
    carry_in = v >> 63;
  }
}

}  // namespace

std::vector<std::uint64_t> mask_bits(const std::vector<std::uint8_t>& units_mask, std::size_t words) {
  std::vector<std::uint64_t> bits(words, 0);
  for (std::size_t k = 0; k < units_mask.size(); ++k) {
    if (units_mask[k] == 0) continue;
    for (std::size_t x = k * kUnitPixels; x < (k + 1) * kUnitPixels && x / 64 < words; ++x) {
      bits[x / 64] |= std::uint64_t{1} << (x % 64);
    }
  }
  return bits;
}

void add_unit_rows(const std::uint8_t* pixels, std::size_t width, std::size_t rows, UnitRows& out) {
  const std::size_t units = width / kUnitPixels;
  out.units = units;
  out.words = (width + 63) / 64;
  const std::size_t first = out.rows;
  out.rows += rows;
  out.sums.resize(out.rows * units);
  out.contrast.resize(out.rows);
  out.strong.resize(out.rows * out.words);
  out.weak.resize(out.rows * out.words);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* p = pixels + y * width * 4;
    add_ink_row(p, width, out.words, out.strong.data() + (first + y) * out.words,
                out.weak.data() + (first + y) * out.words);
    std::uint16_t* u = out.sums.data() + (first + y) * units;
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < units; ++k, p += kUnitPixels * 4) {
#if defined(__SSE2__)
      // The alpha bytes are masked out; two 64-bit lanes of byte sums.
      const __m128i alpha = _mm_set1_epi32(static_cast<int>(0x00FFFFFF));
      const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), alpha);
      const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
      const auto sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
#else
      std::uint32_t sum = 0;
      for (std::size_t i = 0; i < kUnitPixels * 4; ++i) sum += i % 4 == 3 ? 0U : p[i];
#endif
      u[k] = static_cast<std::uint16_t>(sum);
      total += sum;
    }
    const std::uint64_t mean = units > 0 ? total / units : 0;
    std::uint32_t spread = 0;
    for (std::size_t k = 0; k < units; ++k) {
      spread += static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(u[k]) - static_cast<std::int64_t>(mean)));
    }
    out.contrast[first + y] = spread;
  }
}

void unit_rows(const RgbaImage& frame, UnitRows& out) {
  out.rows = 0;
  add_unit_rows(frame.pixels.data(), frame.width, frame.height, out);
}

namespace {

// A row whose units spread less than this per unit around their mean (2 levels a byte) is blank or flat colour.
constexpr std::uint32_t kFlatUnit = kUnitPixels * 3 * 2;
// The share of a row's contrast that may lie outside the other look's range: a stroke drawn darker or a fraction
// of a pixel off stays well within it, another line of text does not.
constexpr std::uint32_t kOutsideShare = 45;  // percent

}  // namespace

bool unit_row_has_content(const UnitRows& u, std::size_t y) { return u.contrast[y] >= kFlatUnit * u.units; }

bool unit_rows_differ(const UnitRows& a, std::size_t ya, const UnitRows& b, std::size_t yb, const std::uint8_t* mask,
                      const std::uint64_t* bits) {
  {
    const std::size_t words = a.words;
    const std::size_t ya0 = ya > 0 ? ya - 1 : ya;
    const std::size_t ya2 = ya + 1 < a.rows ? ya + 1 : ya;
    const std::size_t yb0 = yb > 0 ? yb - 1 : yb;
    const std::size_t yb2 = yb + 1 < b.rows ? yb + 1 : yb;
    const std::uint64_t* sa = a.strong.data() + ya * words;
    const std::uint64_t* sb = b.strong.data() + yb * words;
    const std::uint64_t* wa0 = a.weak.data() + ya0 * words;
    const std::uint64_t* wa1 = a.weak.data() + ya * words;
    const std::uint64_t* wa2 = a.weak.data() + ya2 * words;
    const std::uint64_t* wb0 = b.weak.data() + yb0 * words;
    const std::uint64_t* wb1 = b.weak.data() + yb * words;
    const std::uint64_t* wb2 = b.weak.data() + yb2 * words;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t lone = (sb[w] & ~(wa0[w] | wa1[w] | wa2[w])) | (sa[w] & ~(wb0[w] | wb1[w] | wb2[w]));
      if ((lone & bits[w]) != 0) return true;
    }
  }
  const std::size_t units = a.units;
  const std::uint16_t* a0 = a.row(ya > 0 ? ya - 1 : ya);
  const std::uint16_t* a1 = a.row(ya);
  const std::uint16_t* a2 = a.row(ya + 1 < a.rows ? ya + 1 : ya);
  const std::uint16_t* b0 = b.row(yb > 0 ? yb - 1 : yb);
  const std::uint16_t* b1 = b.row(yb);
  const std::uint16_t* b2 = b.row(yb + 1 < b.rows ? yb + 1 : yb);
  const std::uint32_t contrast = std::max(a.contrast[ya], b.contrast[yb]);
  std::size_t checked = 0;
  std::uint64_t outside = 0;
  for (std::size_t k = 0; k < units; ++k) {
    if (mask[k] == 0) continue;
    ++checked;
    const int va = a1[k];
    const int vb = b1[k];
    const int lo_a = std::min({int(a0[k]), va, int(a2[k])});
    const int hi_a = std::max({int(a0[k]), va, int(a2[k])});
    const int lo_b = std::min({int(b0[k]), vb, int(b2[k])});
    const int hi_b = std::max({int(b0[k]), vb, int(b2[k])});
    const int excess = std::max({0, lo_a - vb, vb - hi_a, lo_b - va, va - hi_b});
    outside += static_cast<std::uint64_t>(excess);
  }
  const std::uint64_t allowed =
      std::max<std::uint64_t>(static_cast<std::uint64_t>(contrast) * kOutsideShare / 100, checked * kFlatUnit / 2);
  return outside > allowed;
}

// A group of 8 pixels differs when its bytes differ by more than 12 on average: colour fringes of anti-aliasing do
// not, a glyph does. A row differs when more than kRowGroups groups (a caret, a spinner, a moved thumb) do.
constexpr std::uint32_t kGroupDiffers = 12 * kGroupBytes;
constexpr std::size_t kRowGroups = 4;

bool row_differs(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups, std::size_t skip0,
                 std::size_t skip1) {
  std::size_t differing = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    if (g >= skip0 && g < skip1) continue;
    const std::size_t o = g * kGroupBytes;
#if defined(__SSE2__)
    const __m128i d = _mm_add_epi64(_mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + o)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + o))),
                                    _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + o + 16)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + o + 16))));
    const auto sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(d) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(d, d)));
#else
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kGroupBytes; ++i)
      sum += static_cast<std::uint32_t>(std::abs(int(a[o + i]) - int(b[o + i])));
#endif
    if (sum > kGroupDiffers && ++differing > kRowGroups) return true;
  }
  return false;
}

}  // namespace varnel::stitch
