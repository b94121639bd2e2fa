#include "src/scroll/stitch_shifts.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "src/scroll/stitch_cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace varnel::stitch {
namespace {

// Per-row differences are capped (per block) so a caret, a spinner or a changed thumb in a few rows cannot
// outweigh many matching rows.
constexpr std::uint32_t kCap = 24;

#if defined(__x86_64__)
// capped_sum with AVX2: a row's 64 values in four registers instead of eight. The same integer sums.
__attribute__((target("avx2"))) std::uint64_t capped_sum_avx2(const std::uint16_t* b, const std::uint16_t* a,
                                                              std::size_t rows, std::size_t stride, std::uint32_t cap) {
  static_assert(kBlocks == 64);
  const __m256i ones = _mm256_set1_epi16(1);
  std::uint64_t sum = 0;
  std::size_t r = 0;
  // Four rows share one reduction: their distances side by side, each capped, then added.
  if (rows >= 4) {
    const __m128i caps = _mm_set1_epi32(static_cast<int>(cap));
    __m128i totals = _mm_setzero_si128();
    for (; r + 4 <= rows; r += 4, a += 4 * stride, b += 4 * stride) {
      __m256i acc[4];
      for (std::size_t k = 0; k < 4; ++k) {
        acc[k] = _mm256_setzero_si256();
        for (std::size_t i = 0; i < kBlocks; i += 16) {
          const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k * stride + i));
          const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k * stride + i));
          const __m256i d = _mm256_or_si256(_mm256_subs_epu16(x, y), _mm256_subs_epu16(y, x));
          acc[k] = _mm256_add_epi32(acc[k], _mm256_madd_epi16(d, ones));
        }
      }
      // Lanes of rows 0-3 in order after three pairwise additions, then the two halves added.
      const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(acc[0], acc[1]), _mm256_hadd_epi32(acc[2], acc[3]));
      const __m128i d4 = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
      // Distances are at most 64 x 255 x 16, far below 2^31: the signed minimum is exact.
      const __m128i capped = _mm_min_epi32(d4, caps);
      totals = _mm_add_epi64(totals, _mm_cvtepu32_epi64(capped));
      totals = _mm_add_epi64(totals, _mm_cvtepu32_epi64(_mm_unpackhi_epi64(capped, capped)));
    }
    sum += static_cast<std::uint64_t>(_mm_cvtsi128_si64(totals)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(totals, totals)));
  }
  for (; r < rows; ++r, a += stride, b += stride) {
    __m256i acc = _mm256_setzero_si256();
    for (std::size_t i = 0; i < kBlocks; i += 16) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
      const __m256i d = _mm256_or_si256(_mm256_subs_epu16(x, y), _mm256_subs_epu16(y, x));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, ones));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    sum += std::min(cap, static_cast<std::uint32_t>(_mm_cvtsi128_si32(s)));
  }
  return sum;
}

#endif

// The sum of min(cap, row_distance) of `rows` rows of B from `b` against the rows of A from `a`, `stride` values
// apart in both: the hot loop of the scores.
std::uint64_t capped_sum(const std::uint16_t* b, const std::uint16_t* a, std::size_t rows, std::size_t stride,
                         std::uint32_t cap) {
#if defined(__x86_64__)
  if (has_avx2()) return capped_sum_avx2(b, a, rows, stride, cap);
#endif
  std::uint64_t sum = 0;
  for (std::size_t r = 0; r < rows; ++r, a += stride, b += stride) sum += std::min(cap, row_distance(b, a));
  return sum;
}

// The rows y0, y0 + step, ... below y1.
std::size_t stepped_rows(std::size_t y0, std::size_t y1, std::size_t step) {
  return y1 > y0 ? (y1 - y0 + step - 1) / step : 0;
}

// The rows y0, y0 + step, ... below y1 that carry content in B (inf_b[y]) or in A (inf_a[y + dy]). Flags are 0 or 1.
std::size_t informative_count(const std::vector<std::uint8_t>& inf_a, const std::vector<std::uint8_t>& inf_b,
                              std::size_t y0, std::size_t y1, std::int64_t dy, std::size_t step) {
  std::size_t count = 0;
  std::size_t y = y0;
#if defined(__SSE2__)
  // Sixteen flags at a time from both tables (every row or every fourth), then the rest one by one. The loads end
  // before y1 and y1 + dy, within both tables.
  if (step == 1 || step == 4) {
    const __m128i pick = step == 1 ? _mm_set1_epi8(1) : _mm_set1_epi32(1);
    __m128i acc = _mm_setzero_si128();
    for (; y + 16 <= y1; y += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inf_b.data() + y));
      const __m128i a = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(inf_a.data() + static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy)));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_and_si128(_mm_or_si128(a, b), pick), _mm_setzero_si128()));
    }
    count = static_cast<std::size_t>(_mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
  }
#endif
  for (; y < y1; y += step) {
    count += static_cast<std::size_t>(inf_b[y] | inf_a[static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy)]);
  }
  return count;
}

// B's rows [y0, y1) at shift c: each row's capped difference, and the sums from each row to the end. Every row:
// the few rows that tell two shifts apart (the cut-off foot of a line among equal ones) must be counted as they
// are, not as every fourth row stands for four.
struct OwnFit {
  std::vector<std::uint32_t> at;
  std::vector<std::uint64_t> rest;
};

OwnFit own_fit(const FeatureTable& fa, const FeatureTable& fb, std::size_t y0, std::size_t y1, std::int64_t c,
               std::size_t blocks) {
  const std::uint32_t cap = kCap * kScale * static_cast<std::uint32_t>(blocks);
  OwnFit f;
  for (std::size_t y = y0; y < y1; ++y) {
    f.at.push_back(
        std::min(cap, row_distance(fb.row(y), fa.row(static_cast<std::size_t>(static_cast<std::int64_t>(y) + c)))));
  }
  f.rest.assign(f.at.size() + 1, 0);
  for (std::size_t i = f.at.size(); i > 0; --i) f.rest[i - 1] = f.rest[i] + f.at[i - 1];
  return f;
}

// Whether shift c is told apart from d on B's rows from y0 on (as many as `own` holds): `versus` and `first_wins` in
// one pass that stops once the rows left could not change the answer. A shift that is right beats a wrong one
// after a few rows.
bool beats(const FeatureTable& fa, const FeatureTable& fb, std::size_t y0, std::int64_t c, std::int64_t d,
           std::size_t blocks, std::size_t min_rows, const OwnFit& own) {
  const std::uint32_t cap = kCap * kScale * static_cast<std::uint32_t>(blocks);
  const double unit = static_cast<double>(blocks * kScale);
  const std::size_t count = own.at.size();
  std::uint64_t sum_c = 0;
  std::uint64_t sum_d = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t y = y0 + i;
    const std::uint16_t* pc = fa.row(static_cast<std::size_t>(static_cast<std::int64_t>(y) + c));
    const std::uint16_t* pd = fa.row(static_cast<std::size_t>(static_cast<std::int64_t>(y) + d));
    if (row_distance(pc, pd) < kInformative * kScale) continue;
    ++n;
    sum_c += own.at[i];
    sum_d += std::min(cap, row_distance(fb.row(y), pd));
    // However the rows left turn out: at most count - i - 1 more rows, adding at most rest to c's sum.
    const double c_most = static_cast<double>(sum_c + own.rest[i + 1]);
    const double d_least = static_cast<double>(sum_d);
    if (n >= min_rows && d_least - c_most >= kMargin * unit * static_cast<double>(n + count - i - 1) &&
        d_least >= c_most * kRatio) {
      return true;
    }
  }
  if (n == 0) return false;
  const double norm = static_cast<double>(n) * unit;
  return first_wins(static_cast<double>(sum_c) / norm, static_cast<double>(sum_d) / norm, n, min_rows);
}

}  // namespace

double window_score(const FeatureTable& fa, const FeatureTable& fb, const std::vector<std::uint8_t>& inf_a,
                    const std::vector<std::uint8_t>& inf_b, std::size_t y0, std::size_t y1, std::int64_t dy,
                    std::size_t step, std::size_t blocks, std::size_t min_rows) {
  const std::uint32_t cap = kCap * kScale * static_cast<std::uint32_t>(blocks);
  const std::size_t rows = informative_count(inf_a, inf_b, y0, y1, dy, step);
  if (rows * step < min_rows) return std::numeric_limits<double>::infinity();
  const std::uint64_t sum =
      y1 > y0 ? capped_sum(fb.row(y0), fa.row(static_cast<std::size_t>(static_cast<std::int64_t>(y0) + dy)),
                           stepped_rows(y0, y1, step), step * kBlocks, cap)
              : 0;
  return static_cast<double>(sum) / static_cast<double>(rows * blocks * kScale);
}

double window_score_until(const FeatureTable& fa, const FeatureTable& fb, const std::vector<std::uint8_t>& inf_a,
                          const std::vector<std::uint8_t>& inf_b, std::size_t y0, std::size_t y1, std::int64_t dy,
                          std::size_t step, std::size_t blocks, std::size_t min_rows, double bound, PartialWindow& w) {
  if (!w.started) {
    w.started = true;
    w.next = y0;
    w.rows += informative_count(inf_a, inf_b, y0, y1, dy, step);
    if (w.rows * step < min_rows) {
      w.done = true;
      return std::numeric_limits<double>::infinity();
    }
  }
  // The same sum and quotient as window_score, so a finished score is the same number.
  const double norm = static_cast<double>(w.rows * blocks * kScale);
  const std::uint32_t cap = kCap * kScale * static_cast<std::uint32_t>(blocks);
  // Rows between looks at the bound: often enough to stop early, seldom enough to cost nothing.
  constexpr std::size_t kChunk = 16;
  std::size_t y = w.next;
  while (y < y1) {
    const std::size_t rows = std::min(kChunk, stepped_rows(y, y1, step));
    w.sum += capped_sum(fb.row(y), fa.row(static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy)), rows,
                        step * kBlocks, cap);
    y += rows * step;
    if (y<y1&& static_cast<double>(w.sum) / norm> bound) {
      w.next = y;
      return static_cast<double>(w.sum) / norm;
    }
  }
  w.next = y;
  w.done = true;
  return static_cast<double>(w.sum) / norm;
}

std::pair<std::size_t, std::size_t> overlap_rows(std::size_t band, std::int64_t dy) {
  if (dy < 0) return {static_cast<std::size_t>(-dy), band};
  return {0, band - static_cast<std::size_t>(dy)};
}

double shift_score(const FeatureTable& fa, const FeatureTable& fb, const std::vector<std::uint8_t>& inf_a,
                   const std::vector<std::uint8_t>& inf_b, std::size_t band, std::int64_t dy, std::size_t step,
                   std::size_t blocks, std::size_t min_rows) {
  const auto [y0, y1] = overlap_rows(band, dy);
  return window_score(fa, fb, inf_a, inf_b, y0, y1, dy, step, blocks, min_rows);
}

bool matches_throughout(const FeatureTable& fa, const FeatureTable& fb, std::size_t y0, std::size_t y1, std::int64_t dy,
                        std::uint16_t differs) {
  std::size_t wrong = 0;
  for (std::size_t y = y0; y < y1; ++y) {
    const std::size_t ya = static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy);
    if (differing_blocks(fb.row(y), fa.row(ya), differs) >= kWideBlocks && ++wrong > kWrongRows) return false;
  }
  return true;
}

Versus versus(const FeatureTable& fa, const FeatureTable& fb, std::size_t y0, std::size_t y1, std::int64_t c,
              std::int64_t d, std::size_t step, std::size_t blocks) {
  const std::uint32_t cap = kCap * kScale * static_cast<std::uint32_t>(blocks);
  std::uint64_t sum_c = 0;
  std::uint64_t sum_d = 0;
  std::size_t n = 0;
  for (std::size_t y = y0; y < y1; y += step) {
    const std::uint16_t* pc = fa.row(static_cast<std::size_t>(static_cast<std::int64_t>(y) + c));
    const std::uint16_t* pd = fa.row(static_cast<std::size_t>(static_cast<std::int64_t>(y) + d));
    if (row_distance(pc, pd) < kInformative * kScale) continue;
    ++n;
    sum_c += std::min(cap, row_distance(fb.row(y), pc));
    sum_d += std::min(cap, row_distance(fb.row(y), pd));
  }
  Versus v;
  v.rows = n * step;
  if (n > 0) {
    const double norm = static_cast<double>(n * blocks * kScale);
    v.at_c = static_cast<double>(sum_c) / norm;
    v.at_d = static_cast<double>(sum_d) / norm;
  }
  return v;
}

bool first_wins(double first, double second, std::size_t rows, std::size_t min_rows) {
  return rows >= min_rows && second >= first + kMargin && second >= first * kRatio;
}

bool fits_elsewhere(const FeatureTable& fa, const FeatureTable& fb, std::size_t band, std::int64_t dy,
                    std::size_t blocks, std::size_t min_rows) {
  const auto [y0, y1] = overlap_rows(band, dy);
  // B's sampled row y against A's y + dy is also A's row x = y + dy against B's x - dy: one table for both.
  const OwnFit own = own_fit(fa, fb, y0, y1, dy, blocks);
  // B's rows [y0, y1) against A's [y0 + d, y1 + d); then A's rows [y0 + dy, y1 + dy) against B's
  // [y0 + dy + e, y1 + dy + e), which is the same with the roles swapped (A's row x stands at B's x - dy).
  for (std::int64_t d = -static_cast<std::int64_t>(y0); d <= static_cast<std::int64_t>(band - y1); ++d) {
    if (std::llabs(d - dy) < kApart) continue;
    if (!beats(fa, fb, y0, dy, d, blocks, min_rows, own)) return true;
  }
  const std::size_t a0 = static_cast<std::size_t>(static_cast<std::int64_t>(y0) + dy);
  const std::size_t a1 = static_cast<std::size_t>(static_cast<std::int64_t>(y1) + dy);
  for (std::int64_t e = -static_cast<std::int64_t>(a0); e <= static_cast<std::int64_t>(band - a1); ++e) {
    if (std::llabs(e + dy) < kApart) continue;
    if (!beats(fb, fa, a0, -dy, e, blocks, min_rows, own)) return true;
  }
  return false;
}

bool distinctive(const FeatureTable& fa, const FeatureTable& fb, std::size_t band, std::size_t r0, std::size_t r1,
                 std::int64_t c, std::size_t blocks, std::size_t min_rows) {
  if (r1 < r0 + min_rows) return false;
  const OwnFit own = own_fit(fa, fb, r0, r1, c, blocks);
  bool compared = false;
  for (std::int64_t d = -static_cast<std::int64_t>(r0); d <= static_cast<std::int64_t>(band - r1); ++d) {
    if (std::llabs(d - c) < kApart) continue;
    if (!beats(fa, fb, r0, c, d, blocks, min_rows, own)) return false;
    compared = true;
  }
  return compared;
}

}  // namespace varnel::stitch
