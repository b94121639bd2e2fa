#include "src/scroll/stitch_features.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace varnel::stitch {

FramePair& pair_scratch() {
  thread_local FramePair pair;
  return pair;
}

namespace {

// One pass over both frames; the byte sums of a frame are measured only when `kSumA` / `kSumB`.
template <bool kSumA, bool kSumB>
void measure_rows(const RgbaImage& a, const RgbaImage& b, FramePair& p) {
  const std::size_t row = 4ULL * a.width;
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
      const auto gd = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(d, _mm_unpackhi_epi64(d, d))));
      if constexpr (kSumA) {
        const __m128i ka = _mm_add_epi64(_mm_sad_epu8(a0, zero), _mm_sad_epu8(a1, zero));
        sa[g] = static_cast<std::uint16_t>(_mm_cvtsi128_si64(_mm_add_epi64(ka, _mm_unpackhi_epi64(ka, ka))));
      }
      if constexpr (kSumB) {
        const __m128i kb = _mm_add_epi64(_mm_sad_epu8(b0, zero), _mm_sad_epu8(b1, zero));
        sb[g] = static_cast<std::uint16_t>(_mm_cvtsi128_si64(_mm_add_epi64(kb, _mm_unpackhi_epi64(kb, kb))));
      }
#else
      std::uint64_t gd = 0;
      std::uint32_t ka = 0;
      std::uint32_t kb = 0;
      for (std::size_t i = 0; i < kGroupBytes; ++i) {
        gd += static_cast<std::uint64_t>(std::abs(int(ra[o + i]) - int(rb[o + i])));
        ka += ra[o + i];
        kb += rb[o + i];
      }
      if constexpr (kSumA) sa[g] = static_cast<std::uint16_t>(ka);
      if constexpr (kSumB) sb[g] = static_cast<std::uint16_t>(kb);
#endif
      diff += gd;
      spread += gd > kGroupBytes ? 1U : 0U;
      p.col_diff[g] += gd;
    }
    p.row_diff[y] = diff;
    p.row_spread[y] = spread;
  }
}

}  // namespace

void measure_pair(const RgbaImage& a, const RgbaImage& b, FramePair& p, const std::vector<std::uint16_t>* known_a,
                  const std::vector<std::uint16_t>* known_b) {
  const std::size_t row = 4ULL * a.width;
  p.groups = row / kGroupBytes;
  p.row_diff.assign(a.height, 0);
  p.row_spread.assign(a.height, 0);
  p.col_diff.assign(p.groups, 0);
  const std::size_t values = p.groups * a.height;
  if (known_a != nullptr && known_a->size() != values) known_a = nullptr;
  if (known_b != nullptr && known_b->size() != values) known_b = nullptr;
  if (known_a != nullptr) {
    p.sums_a.assign(known_a->begin(), known_a->end());
  } else {
    p.sums_a.resize(values);
  }
  if (known_b != nullptr) {
    p.sums_b.assign(known_b->begin(), known_b->end());
  } else {
    p.sums_b.resize(values);
  }
  if (known_a == nullptr && known_b == nullptr) {
    measure_rows<true, true>(a, b, p);
  } else if (known_a == nullptr) {
    measure_rows<true, false>(a, b, p);
  } else if (known_b == nullptr) {
    measure_rows<false, true>(a, b, p);
  } else {
    measure_rows<false, false>(a, b, p);
  }
}

std::vector<std::uint16_t>& feature_scratch(int which) {
  thread_local std::vector<std::uint16_t> tables[2];
  return tables[which];
}

namespace {
// With `level`, a row's mean deviation is scaled to kSpread (4 levels of a byte) when it is larger, and its mean
// counts a quarter: text drawn heavier or lighter in another look keeps its pattern.
constexpr std::uint32_t kSpread = 4 * kScale;
constexpr int kMid = 255 * static_cast<int>(kScale) / 2;
constexpr int kMeanShare = 4;
}  // namespace

FeatureTable row_features(const std::vector<std::uint16_t>& sums, std::size_t groups,
                          const std::vector<std::size_t>& block_begin, std::size_t top, std::size_t bottom,
                          const std::vector<std::uint32_t>& columns, std::vector<std::uint16_t>& storage, bool level) {
  const std::size_t blocks = block_begin.size() - 1;
  FeatureTable t{storage};
  t.storage.assign((bottom - top) * kBlocks + 8, 0);
  const auto address = reinterpret_cast<std::uintptr_t>(t.storage.data());
  std::uint16_t* base = t.storage.data() + ((16 - address % 16) % 16) / 2;
  t.rows = base;
  // Per block: its first column group when its groups lie side by side (summed as one run), and the reciprocal of
  // its divisor. The quotient total * kScale / (groups * kGroupBytes) is total / (2 * groups); half a step more
  // keeps the exact quotient's floor, and the product errs by far less than that, so the floor is exact.
  static_assert(kGroupBytes == 2 * kScale);
  std::vector<std::size_t> run_begin(blocks);
  std::vector<std::uint8_t> side_by_side(blocks);
  std::vector<double> reciprocal(blocks);
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t n = block_begin[k + 1] - block_begin[k];
    run_begin[k] = columns[block_begin[k]];
    side_by_side[k] = columns[block_begin[k + 1] - 1] - columns[block_begin[k]] + 1 == n ? 1 : 0;
    reciprocal[k] = 1.0 / static_cast<double>(2 * n);
  }
  for (std::size_t y = top; y < bottom; ++y) {
    const std::uint16_t* s = sums.data() + y * groups;
    std::uint16_t* f = base + (y - top) * kBlocks;
    for (std::size_t k = 0; k < blocks; ++k) {
      std::uint32_t total = 0;
      if (side_by_side[k]) {
        const std::uint16_t* run = s + run_begin[k];
        const std::size_t n = block_begin[k + 1] - block_begin[k];
        for (std::size_t i = 0; i < n; ++i) total += run[i];
      } else {
        for (std::size_t i = block_begin[k]; i < block_begin[k + 1]; ++i) total += s[columns[i]];
      }
      f[k] = static_cast<std::uint16_t>((static_cast<double>(total) + 0.5) * reciprocal[k]);
    }
    if (!level) continue;
    std::uint32_t mean = 0;
    for (std::size_t k = 0; k < blocks; ++k) mean += f[k];
    mean /= static_cast<std::uint32_t>(blocks);
    std::uint32_t spread = 0;
    for (std::size_t k = 0; k < blocks; ++k) spread += static_cast<std::uint32_t>(std::abs(int(f[k]) - int(mean)));
    const std::uint32_t per = spread / static_cast<std::uint32_t>(blocks);
    for (std::size_t k = 0; k < blocks; ++k) {
      const int d = int(f[k]) - int(mean);
      const int scaled = per > kSpread ? d * static_cast<int>(kSpread) / static_cast<int>(per) : d;
      f[k] = static_cast<std::uint16_t>(
          std::clamp(kMid + (static_cast<int>(mean) - kMid) / kMeanShare + scaled, 0, 2 * kMid));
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

namespace {

// Whether the luminance of pixel x of `p` lies within the range of luminances over the 3x3 neighbourhood of pixel x
// in `other`, give or take a little: subpixel colour fringes shift a channel by a third of a pixel.
int luma(const std::uint8_t* q) { return int(q[0]) + int(q[1]) + int(q[2]); }

bool within_neighbourhood(const std::uint8_t* p, const std::array<const std::uint8_t*, 3>& other, std::size_t x,
                          std::size_t width) {
  constexpr int kSlack = 48;
  const std::size_t x0 = x == 0 ? 0 : x - 1;
  const std::size_t x1 = std::min(width - 1, x + 1);
  int lo = 3 * 255;
  int hi = 0;
  for (const std::uint8_t* r : other) {
    for (std::size_t n = x0; n <= x1; ++n) {
      lo = std::min(lo, luma(r + 4 * n));
      hi = std::max(hi, luma(r + 4 * n));
    }
  }
  const int v = luma(p + 4 * x);
  return v >= lo - kSlack && v <= hi + kSlack;
}

}  // namespace

bool row_differs_beyond_edges(const std::array<const std::uint8_t*, 3>& a, const std::array<const std::uint8_t*, 3>& b,
                              std::size_t groups, std::size_t skip0, std::size_t skip1) {
  constexpr std::size_t kGroupPixels = kGroupBytes / 4;
  const std::size_t width = groups * kGroupPixels;
  std::size_t differing = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    if (g >= skip0 && g < skip1) continue;
    const std::size_t o = g * kGroupBytes;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kGroupBytes; ++i)
      sum += static_cast<std::uint32_t>(std::abs(int(a[1][o + i]) - int(b[1][o + i])));
    if (sum <= kGroupDiffers) continue;
    bool edges_only = true;
    for (std::size_t x = g * kGroupPixels; x < (g + 1) * kGroupPixels && edges_only; ++x) {
      edges_only = within_neighbourhood(a[1], b, x, width) && within_neighbourhood(b[1], a, x, width);
    }
    if (!edges_only && ++differing > kRowGroups) return true;
  }
  return false;
}

}  // namespace varnel::stitch
