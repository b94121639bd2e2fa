#include "src/scroll/stitch_features.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/scroll/stitch_cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace varnel::stitch {

FramePair& pair_scratch() {
  thread_local FramePair pair;
  return pair;
}

namespace {

// One group's summed absolute difference between two rows, and each row's byte sum over it.
std::uint64_t group_plain(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t& ka, std::uint32_t& kb) {
  std::uint64_t gd = 0;
  for (std::size_t i = 0; i < kGroupBytes; ++i) {
    gd += static_cast<std::uint64_t>(std::abs(int(a[i]) - int(b[i])));
    ka += a[i];
    kb += b[i];
  }
  return gd;
}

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
      std::uint32_t ka = 0;
      std::uint32_t kb = 0;
      const std::uint64_t gd = group_plain(ra + o, rb + o, ka, kb);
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

#if defined(__x86_64__)
// Four groups' sums packed as 16-bit values in the low half of a register, from each group's four partial sums
// (a group's total is at most 32 x 255).
__attribute__((target("avx2"))) inline __m128i pack_groups(__m256i s0, __m256i s1, __m256i s2, __m256i s3) {
  const __m256i packed = _mm256_or_si256(_mm256_or_si256(s0, _mm256_slli_epi64(s1, 16)),
                                         _mm256_or_si256(_mm256_slli_epi64(s2, 32), _mm256_slli_epi64(s3, 48)));
  const __m128i sums = _mm_add_epi16(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
  return _mm_add_epi16(sums, _mm_unpackhi_epi64(sums, sums));
}

__attribute__((target("avx2"))) inline __m256i load_group(const std::uint8_t* row, std::size_t g) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + g * kGroupBytes));
}

// measure_rows four groups at a time: the same sums, differences and counts.
template <bool kSumA, bool kSumB>
__attribute__((target("avx2,popcnt"))) void measure_rows_avx2(const RgbaImage& a, const RgbaImage& b, FramePair& p) {
  const std::size_t row = 4ULL * a.width;
  const std::size_t wide = p.groups & ~std::size_t{3};
  const __m256i zero = _mm256_setzero_si256();
  const __m128i changed = _mm_set1_epi16(static_cast<short>(kGroupBytes));
  for (std::size_t y = 0; y < a.height; ++y) {
    const std::uint8_t* ra = a.pixels.data() + y * row;
    const std::uint8_t* rb = b.pixels.data() + y * row;
    std::uint16_t* sa = p.sums_a.data() + y * p.groups;
    std::uint16_t* sb = p.sums_b.data() + y * p.groups;
    __m128i diffs = _mm_setzero_si128();
    std::uint32_t spread = 0;
    for (std::size_t g = 0; g < wide; g += 4) {
      const __m256i a0 = load_group(ra, g);
      const __m256i a1 = load_group(ra, g + 1);
      const __m256i a2 = load_group(ra, g + 2);
      const __m256i a3 = load_group(ra, g + 3);
      const __m256i b0 = load_group(rb, g);
      const __m256i b1 = load_group(rb, g + 1);
      const __m256i b2 = load_group(rb, g + 2);
      const __m256i b3 = load_group(rb, g + 3);
      const __m128i d = pack_groups(_mm256_sad_epu8(a0, b0), _mm256_sad_epu8(a1, b1), _mm256_sad_epu8(a2, b2),
                                    _mm256_sad_epu8(a3, b3));
      if constexpr (kSumA) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(sa + g),
                         pack_groups(_mm256_sad_epu8(a0, zero), _mm256_sad_epu8(a1, zero), _mm256_sad_epu8(a2, zero),
                                     _mm256_sad_epu8(a3, zero)));
      }
      if constexpr (kSumB) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(sb + g),
                         pack_groups(_mm256_sad_epu8(b0, zero), _mm256_sad_epu8(b1, zero), _mm256_sad_epu8(b2, zero),
                                     _mm256_sad_epu8(b3, zero)));
      }
      diffs = _mm_add_epi32(diffs, _mm_cvtepu16_epi32(d));
      const auto over = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi16(d, changed))) & 0xFFU;
      spread += static_cast<std::uint32_t>(__builtin_popcount(over)) / 2;
      auto* col = reinterpret_cast<__m256i*>(p.col_diff.data() + g);
      _mm256_storeu_si256(col, _mm256_add_epi64(_mm256_loadu_si256(col), _mm256_cvtepu16_epi64(d)));
    }
    diffs = _mm_add_epi32(diffs, _mm_unpackhi_epi64(diffs, diffs));
    diffs = _mm_add_epi32(diffs, _mm_shuffle_epi32(diffs, _MM_SHUFFLE(2, 3, 0, 1)));
    std::uint64_t diff = static_cast<std::uint32_t>(_mm_cvtsi128_si32(diffs));
    for (std::size_t g = wide; g < p.groups; ++g) {
      const std::size_t o = g * kGroupBytes;
      std::uint32_t ka = 0;
      std::uint32_t kb = 0;
      const std::uint64_t gd = group_plain(ra + o, rb + o, ka, kb);
      if constexpr (kSumA) sa[g] = static_cast<std::uint16_t>(ka);
      if constexpr (kSumB) sb[g] = static_cast<std::uint16_t>(kb);
      diff += gd;
      spread += gd > kGroupBytes ? 1U : 0U;
      p.col_diff[g] += gd;
    }
    p.row_diff[y] = diff;
    p.row_spread[y] = spread;
  }
}

#endif

// One pass over both frames, the byte sums of a frame measured only when `kSumA` / `kSumB`.
template <bool kSumA, bool kSumB>
void measure(const RgbaImage& a, const RgbaImage& b, FramePair& p) {
#if defined(__x86_64__)
  if (has_avx2()) {
    measure_rows_avx2<kSumA, kSumB>(a, b, p);
    return;
  }
#endif
  measure_rows<kSumA, kSumB>(a, b, p);
}

}  // namespace

void measure_pair(const RgbaImage& a, const RgbaImage& b, FramePair& p, const std::vector<std::uint16_t>* known_a,
                  const std::vector<std::uint16_t>* known_b) {
  thread_local std::uint64_t measured = 0;
  p.serial = ++measured;
  p.pixels_a = a.pixels.data();
  p.pixels_b = b.pixels.data();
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
    measure<true, true>(a, b, p);
  } else if (known_a == nullptr) {
    measure<true, false>(a, b, p);
  } else if (known_b == nullptr) {
    measure<false, true>(a, b, p);
  } else {
    measure<false, false>(a, b, p);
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

namespace {

#if defined(__x86_64__)
// The feature rows of blocks that each lie side by side and hold at most 8 groups, four blocks at a time: each block's
// groups loaded as 8 values, those past its end masked off, summed, and divided as row_features does, in the same
// double arithmetic. `first` gives each block's first group, `masks` its 8 lanes (all ones for a group of the block, 8
// values a block), `halves` 1 / (2 n); the blocks are padded to a multiple of 4 with empty ones. A row's last block may
// read up to 7 groups beyond it: the caller keeps that inside `sums`.
__attribute__((target("avx2"))) void block_means_avx2(const std::uint16_t* s, const std::size_t* first,
                                                      const std::uint16_t* masks, const double* halves,
                                                      std::size_t blocks, std::uint16_t* f) {
  const __m128i ones = _mm_set1_epi16(1);
  const __m256d half = _mm256_set1_pd(0.5);
  for (std::size_t k = 0; k < blocks; k += 4) {
    const auto pairs = [&](std::size_t j) {
      const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + first[j])),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 8 * j)));
      return _mm_madd_epi16(v, ones);
    };
    const __m128i totals =
        _mm_hadd_epi32(_mm_hadd_epi32(pairs(k), pairs(k + 1)), _mm_hadd_epi32(pairs(k + 2), pairs(k + 3)));
    const __m256d q = _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(totals), half), _mm256_loadu_pd(halves + k));
    const __m128i means = _mm256_cvttpd_epi32(q);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(f + k), _mm_packus_epi32(means, means));
  }
}
#endif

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
#if defined(__x86_64__)
  // Blocks of up to 8 groups side by side (a frame up to 512 groups wide: 4096 pixels) go four at a time.
  constexpr std::size_t kLanes = 8;
  bool vector = has_avx2() && blocks > 0;
  for (std::size_t k = 0; k < blocks && vector; ++k) {
    vector = side_by_side[k] != 0 && block_begin[k + 1] - block_begin[k] <= kLanes;
  }
  std::vector<std::size_t> first;
  std::vector<std::uint16_t> masks;
  std::vector<double> halves;
  std::size_t reach = 0;  // groups from a row's start that its loads read
  if (vector) {
    const std::size_t padded = (blocks + 3) / 4 * 4;
    first.assign(padded, run_begin[0]);
    masks.assign(padded * kLanes, 0);
    halves.assign(padded, 0.0);
    for (std::size_t k = 0; k < blocks; ++k) {
      std::fill_n(masks.begin() + static_cast<std::ptrdiff_t>(k * kLanes), block_begin[k + 1] - block_begin[k],
                  std::uint16_t{0xFFFF});
      first[k] = run_begin[k];
      halves[k] = reciprocal[k];
    }
    reach = *std::max_element(first.begin(), first.end()) + kLanes;
  }
#endif
  for (std::size_t y = top; y < bottom; ++y) {
    const std::uint16_t* s = sums.data() + y * groups;
    std::uint16_t* f = base + (y - top) * kBlocks;
#if defined(__x86_64__)
    // The last loads stay within the sums.
    if (vector && y * groups + reach <= sums.size()) {
      block_means_avx2(s, first.data(), masks.data(), halves.data(), first.size(), f);
    } else
#endif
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

namespace {

#if defined(__x86_64__)
// The four partial sums of absolute differences of group g of two rows.
__attribute__((target("avx2"))) inline __m256i group_sad(const std::uint8_t* a, const std::uint8_t* b, std::size_t g) {
  return _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + g * kGroupBytes)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + g * kGroupBytes)));
}

// Four groups at a time: each group's four partial sums of absolute differences packed as 16-bit values (a group's
// total is at most 32 x 255) and added across the lanes. The same counts as one group at a time.
__attribute__((target("avx2,popcnt"))) std::size_t count_groups_over_avx2(const std::uint8_t* a, const std::uint8_t* b,
                                                                          std::size_t g0, std::size_t g1,
                                                                          std::uint32_t limit, std::size_t most,
                                                                          std::size_t count) {
  const __m128i over = _mm_set1_epi16(static_cast<short>(limit));
  std::size_t g = g0;
  for (; g + 4 <= g1; g += 4) {
    const __m256i packed = _mm256_or_si256(
        _mm256_or_si256(group_sad(a, b, g), _mm256_slli_epi64(group_sad(a, b, g + 1), 16)),
        _mm256_or_si256(_mm256_slli_epi64(group_sad(a, b, g + 2), 32), _mm256_slli_epi64(group_sad(a, b, g + 3), 48)));
    __m128i sums = _mm_add_epi16(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    sums = _mm_add_epi16(sums, _mm_unpackhi_epi64(sums, sums));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi16(sums, over))) & 0xFFU;
    count += static_cast<std::size_t>(__builtin_popcount(mask)) / 2;
    if (count > most) return count;
  }
  for (; g < g1; ++g) {
    const __m256i d = group_sad(a, b, g);
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
    const auto sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(h) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(h, h)));
    if (sum > limit && ++count > most) return count;
  }
  return count;
}

#endif

std::size_t count_groups_over(const std::uint8_t* a, const std::uint8_t* b, std::size_t g0, std::size_t g1,
                              std::uint32_t limit, std::size_t most, std::size_t count) {
#if defined(__x86_64__)
  if (has_avx2()) return count_groups_over_avx2(a, b, g0, g1, limit, most, count);
#endif
  for (std::size_t g = g0; g < g1; ++g) {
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
    if (sum > limit && ++count > most) return count;
  }
  return count;
}

}  // namespace

std::size_t groups_over(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups, std::size_t skip0,
                        std::size_t skip1, std::uint32_t limit, std::size_t most) {
  const std::size_t s0 = std::min(skip0, groups);
  const std::size_t s1 = std::clamp(skip1, s0, groups);
  const std::size_t count = count_groups_over(a, b, 0, s0, limit, most, 0);
  return count > most ? count : count_groups_over(a, b, s1, groups, limit, most, count);
}

bool row_differs(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups, std::size_t skip0,
                 std::size_t skip1) {
  return groups_over(a, b, groups, skip0, skip1, kGroupDiffers, kRowGroups) > kRowGroups;
}

bool row_differs_but_at_edge(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups, std::size_t skip0,
                             std::size_t skip1, std::size_t free) {
  const std::size_t content = groups > free ? groups - free : 0;
  if (groups_over(a, b, content, skip0, skip1, kGroupDiffers, 0) > 0) return true;
  // Only the edge's groups are left to look at.
  const std::size_t offset = content * kGroupBytes;
  return groups_over(a + offset, b + offset, groups - content, 0, 0, kGroupDiffers, kRowGroups) > kRowGroups;
}

namespace {

// Two looks of one text (greyscale or subpixel anti-aliasing, hinting on or off) put the edges of its strokes within a
// pixel of each other but may draw a thin stroke anywhere from faint to full: where a row has edges, they are what
// is compared. A step of luminance from the pixel to the left or above of at least kStrongEdge is an edge that must
// have a counterpart in the other row; one of at least kWeakEdge is enough of a counterpart.
constexpr int kStrongEdge = 64;
constexpr int kWeakEdge = 16;
// Where neither row has an edge nearby (photos, gradients, flat colour), their luminance, blurred over 3 rows and 6
// columns, is compared: it may differ by kBlurBase (5 levels over the 16 weights of the blur) or kBlurShare percent
// of the local contrast beyond the range the other row's neighbours span.
constexpr std::int32_t kBlurBase = 5 * 16;
constexpr std::int32_t kBlurShare = 25;

// An edge's strength each way, packed in a byte: the step from the pixel to the left in the low two bits, the step
// from the pixel above in the next two; 0 none, 1 weak, 2 strong.
constexpr std::uint8_t kAcross = 0x3;
constexpr std::uint8_t kStrongAcross = 0x2;
constexpr std::uint8_t kDown = 0xc;
constexpr std::uint8_t kStrongDown = 0x8;

struct RowLooks {
  std::vector<std::int16_t> luma;           // 5 rows (y - 2 to y + 2) of luminance
  std::vector<std::uint8_t> edges;          // rows y - 1 to y + 1: each way's strength (kAcross, kDown)
  std::vector<std::int32_t> blur;           // rows y - 1 to y + 1, pixel pairs, blurred 1 2 1 both ways
  std::vector<std::int32_t> lo, hi, range;  // per pair: the blurred range over the three rows, and local contrast
};

void measure_looks(const std::array<const std::uint8_t*, 5>& rows, std::size_t width, RowLooks& m) {
  m.luma.resize(5 * width);
  for (std::size_t r = 0; r < 5; ++r) {
    const std::uint8_t* p = rows[r];
    for (std::size_t x = 0; x < width; ++x, p += 4) {
      m.luma[r * width + x] = static_cast<std::int16_t>((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
    }
  }
  m.edges.assign(3 * width, 0);
  for (std::size_t r = 0; r < 3; ++r) {
    const std::int16_t* up = m.luma.data() + r * width;
    const std::int16_t* at = up + width;
    for (std::size_t x = 0; x < width; ++x) {
      const int left = x == 0 ? 0 : std::abs(at[x] - at[x - 1]);
      const int above = std::abs(at[x] - up[x]);
      const auto strength = [](int e) { return e >= kStrongEdge ? 2 : e >= kWeakEdge ? 1 : 0; };
      m.edges[r * width + x] = static_cast<std::uint8_t>(strength(left) | strength(above) << 2);
    }
  }
  const std::size_t units = width / 2;
  std::vector<std::int32_t> pairs(5 * units);
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t i = 0; i < units; ++i)
      pairs[r * units + i] = m.luma[r * width + 2 * i] + m.luma[r * width + 2 * i + 1];
  }
  m.blur.resize(3 * units);
  for (std::size_t r = 0; r < 3; ++r) {
    const std::int32_t* p0 = pairs.data() + r * units;
    const std::int32_t* p1 = p0 + units;
    const std::int32_t* p2 = p1 + units;
    const auto v = [&](std::size_t k) { return p0[k] + 2 * p1[k] + p2[k]; };
    for (std::size_t i = 0; i < units; ++i) {
      m.blur[r * units + i] = v(i == 0 ? 0 : i - 1) + 2 * v(i) + v(i + 1 < units ? i + 1 : i);
    }
  }
  m.lo.resize(units);
  m.hi.resize(units);
  m.range.resize(units);
  for (std::size_t i = 0; i < units; ++i) {
    m.lo[i] = std::min({m.blur[i], m.blur[units + i], m.blur[2 * units + i]});
    m.hi[i] = std::max({m.blur[i], m.blur[units + i], m.blur[2 * units + i]});
    std::int32_t l = pairs[2 * units + i];
    std::int32_t h = l;
    for (std::size_t k = i >= 2 ? i - 2 : 0; k <= std::min(units - 1, i + 2); ++k) {
      for (std::size_t r = 1; r < 4; ++r) {
        l = std::min(l, pairs[r * units + k]);
        h = std::max(h, pairs[r * units + k]);
      }
    }
    m.range[i] = 8 * (h - l);
  }
}

}  // namespace

std::size_t groups_differing_across_looks(const std::array<const std::uint8_t*, 5>& a,
                                          const std::array<const std::uint8_t*, 5>& b, std::size_t groups,
                                          std::size_t skip0, std::size_t skip1, std::uint8_t* marks, bool a_whole,
                                          bool b_whole) {
  thread_local RowLooks ma;
  thread_local RowLooks mb;
  constexpr std::size_t kGroupPixels = kGroupBytes / 4;
  const std::size_t width = groups * kGroupPixels;
  const std::size_t units = width / 2;
  measure_looks(a, width, ma);
  measure_looks(b, width, mb);
  // A strong edge in the middle row of one with no edge at all within a pixel and a row in the other.
  const auto lone = [&](const RowLooks& m, const RowLooks& other, std::size_t x) {
    const std::uint8_t e = m.edges[width + x];
    if ((e & kAcross) != kStrongAcross && (e & kDown) != kStrongDown) return false;
    // Each way the edge runs (across the row, down the column) wants a counterpart that runs the same way: the end
    // of a bar beside where the other look has a stroke is no counterpart of that stroke. Where the counterpart
    // runs the other way only, the edge counts when its pixel lies well outside the levels of the pixels near it in
    // the other (ink there that the other lacks): a stroke drawn fainter, or darkened where two strokes meet, lies
    // within them.
    std::uint8_t wanted = static_cast<std::uint8_t>(((e & kAcross) == kStrongAcross ? kAcross : 0) |
                                                    ((e & kDown) == kStrongDown ? kDown : 0));
    bool any = false;
    const std::size_t n0 = x == 0 ? 0 : x - 1;
    const std::size_t n1 = std::min(width - 1, x + 1);
    for (std::size_t r = 0; r < 3 && (wanted != 0 || !any); ++r) {
      for (std::size_t n = n0; n <= n1; ++n) {
        const std::uint8_t o = other.edges[r * width + n];
        any = any || o != 0;
        if ((o & kAcross) != 0) wanted &= static_cast<std::uint8_t>(~kAcross);
        if ((o & kDown) != 0) wanted &= static_cast<std::uint8_t>(~kDown);
      }
    }
    if (!any) return true;
    if (wanted == 0) return false;
    int lo = 255;
    int hi = 0;
    for (std::size_t r = 1; r < 4; ++r) {
      for (std::size_t n = n0; n <= n1; ++n) {
        lo = std::min<int>(lo, other.luma[r * width + n]);
        hi = std::max<int>(hi, other.luma[r * width + n]);
      }
    }
    const int level = m.luma[2 * width + x];
    return std::max(lo - level, level - hi) >= kStrongEdge;
  };
  const auto edged = [&](std::size_t i) {
    const auto strong = [](std::uint8_t e) { return (e & kAcross) == kStrongAcross || (e & kDown) == kStrongDown; };
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t n = 2 * i >= 2 ? 2 * i - 2 : 0; n <= std::min(width - 1, 2 * i + 3); ++n) {
        if (strong(ma.edges[r * width + n]) || strong(mb.edges[r * width + n])) return true;
      }
    }
    return false;
  };
  const auto blur_differs = [&](std::size_t i) {
    const std::int32_t va = ma.blur[units + i];
    const std::int32_t vb = mb.blur[units + i];
    const std::int32_t excess = std::max({0, mb.lo[i] - va, va - mb.hi[i], ma.lo[i] - vb, vb - ma.hi[i]});
    return excess > std::max(kBlurBase, std::max(ma.range[i], mb.range[i]) * kBlurShare / 100);
  };
  // Beyond the edge of a cut-off image its rows are stand-ins: an edge of the other image whose counterpart a look drew
  // a row further out, there, finds none. Only the cut-off image's own edges are then looked for in the other; when
  // both are cut off, both are, as elsewhere.
  const bool seek_in_b = b_whole || !a_whole;
  const bool seek_in_a = a_whole || !b_whole;
  std::size_t differing = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    if (marks != nullptr) marks[g] = 0;
    if (g >= skip0 && g < skip1) continue;
    bool differs = false;
    for (std::size_t x = g * kGroupPixels; x < (g + 1) * kGroupPixels && !differs; ++x) {
      differs = (seek_in_b && lone(ma, mb, x)) || (seek_in_a && lone(mb, ma, x));
    }
    for (std::size_t i = g * kGroupPixels / 2; i < (g + 1) * kGroupPixels / 2 && !differs && a_whole && b_whole; ++i) {
      differs = !edged(i) && blur_differs(i);
    }
    if (!differs) continue;
    ++differing;
    if (marks != nullptr) marks[g] = 1;
  }
  return differing;
}

std::size_t groups_differing_beside_alike(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups,
                                          std::size_t skip0, std::size_t skip1, std::size_t free, std::uint8_t* marks) {
  const std::size_t content = groups > free ? groups - free : 0;
  const auto left_out = [&](std::size_t g) { return g >= content || (g >= skip0 && g < skip1); };
  const auto inked_alike = [&](std::size_t g) {
    if (left_out(g)) return false;
    const std::uint8_t* pa = a + g * kGroupBytes;
    if (!std::equal(pa, pa + kGroupBytes, b + g * kGroupBytes)) return false;
    // Inked: a strong edge across the group (a glyph's stroke), not the faint texture of a photo.
    const auto luma = [&](std::size_t x) { return (77 * pa[4 * x] + 150 * pa[4 * x + 1] + 29 * pa[4 * x + 2]) >> 8; };
    for (std::size_t x = 1; x < kGroupBytes / 4; ++x) {
      if (std::abs(luma(x) - luma(x - 1)) >= kStrongEdge) return true;
    }
    return false;
  };
  std::size_t found = 0;
  for (std::size_t g = 0; g < content; ++g) {
    if (left_out(g) || groups_over(a + g * kGroupBytes, b + g * kGroupBytes, 1, 0, 0, kGroupDiffers, 0) == 0) continue;
    if (!(g > 0 && inked_alike(g - 1)) && !inked_alike(g + 1)) continue;
    if (marks == nullptr) return 1;
    if (marks[g] == 0) ++found;
    marks[g] = 1;
  }
  return found;
}

bool row_differs_across_looks(const std::array<const std::uint8_t*, 5>& a, const std::array<const std::uint8_t*, 5>& b,
                              std::size_t groups, std::size_t skip0, std::size_t skip1, bool a_whole, bool b_whole) {
  thread_local std::vector<std::uint8_t> marks;
  marks.resize(groups);
  const std::size_t differing =
      groups_differing_across_looks(a, b, groups, skip0, skip1, marks.data(), a_whole, b_whole);
  return marked_row_differs(marks.data(), groups, differing, a_whole && b_whole);
}

bool marked_row_differs_but_at_edge(const std::uint8_t* marks, std::size_t groups, std::size_t differing, bool whole,
                                    std::size_t free) {
  if (whole && std::any_of(marks, marks + (groups > free ? groups - free : 0), [](std::uint8_t m) { return m != 0; }))
    return true;
  return marked_row_differs(marks, groups, differing, whole);
}

bool marked_row_differs(const std::uint8_t* marks, std::size_t groups, std::size_t differing, bool whole) {
  // Cut off by an image's edge, a row is borne a few more groups that a look drew a row further out.
  if (!whole) return differing > kEdgeRowGroups;
  // A caret and a moved thumb: two narrow runs of groups.
  constexpr std::size_t kRuns = 2;
  std::size_t runs = 0;
  for (std::size_t g = 0; g < groups;) {
    if (marks[g] == 0) {
      ++g;
      continue;
    }
    std::size_t end = g;
    while (end < groups && marks[end] != 0) ++end;
    if (end - g > kRowGroups || ++runs > kRuns) return true;
    g = end;
  }
  return false;
}

void group_sums(const std::uint8_t* row, std::size_t groups, std::uint16_t* out) {
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* p = row + g * kGroupBytes;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i s = _mm_add_epi64(_mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero),
                                    _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), zero));
    out[g] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
#else
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kGroupBytes; ++i) sum += p[i];
    out[g] = static_cast<std::uint16_t>(sum);
#endif
  }
}

bool group_rows_differ(const std::array<const std::uint16_t*, 3>& a, const std::array<const std::uint16_t*, 3>& b,
                       std::size_t groups, std::size_t skip0, std::size_t skip1, const std::uint8_t* only) {
  // Mean difference of 16 levels a byte over the blurred rows at least; else half the local contrast.
  constexpr std::int32_t kBase = 16 * 4 * static_cast<std::int32_t>(kGroupBytes);
  const auto blurred = [](const std::array<const std::uint16_t*, 3>& r, std::size_t g) {
    return std::int32_t{r[0][g]} + 2 * std::int32_t{r[1][g]} + std::int32_t{r[2][g]};
  };
  std::size_t differing = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    if ((g >= skip0 && g < skip1) || (only != nullptr && only[g] == 0)) continue;
    const std::int32_t va = blurred(a, g);
    const std::int32_t vb = blurred(b, g);
    const std::int32_t d = std::abs(va - vb);
    if (d <= kBase) continue;
    std::int32_t lo = std::min(va, vb);
    std::int32_t hi = std::max(va, vb);
    for (std::size_t n = g >= 1 ? g - 1 : 0; n <= std::min(groups - 1, g + 1); ++n) {
      lo = std::min({lo, blurred(a, n), blurred(b, n)});
      hi = std::max({hi, blurred(a, n), blurred(b, n)});
    }
    if (d * 2 > hi - lo && ++differing > 2 * kRowGroups) return true;
  }
  return false;
}

std::size_t sign_bytes(std::size_t groups) { return 3 * ((groups + 15) / 16 * 16); }

void row_signs(const std::uint16_t* sums, std::size_t groups, std::size_t rows, std::size_t from, std::size_t to,
               std::uint8_t* out) {
  // A frame narrower than one group has no signature; its rows then rule nothing out.
  if (groups == 0) return;
  const std::size_t bytes = sign_bytes(groups);
  const std::size_t plane = bytes / 3;
  // The blurred row with its first and last group repeated once beyond the edges: a group's neighbours without a test
  // at either end. A register's width more, so that the last loads stay inside.
  std::vector<std::uint8_t> padded(groups + 2 + 16);
  std::uint8_t* v = padded.data() + 1;
  for (std::size_t y = from; y < to; ++y) {
    const std::uint16_t* r0 = sums + (y > 0 ? y - 1 : 0) * groups;
    const std::uint16_t* r1 = sums + y * groups;
    const std::uint16_t* r2 = sums + std::min(rows - 1, y + 1) * groups;
    std::uint8_t* o = out + (y - from) * bytes;
    // The blurred sum (group_rows_differ's) in levels of a byte, rounded: four rows of kGroupBytes bytes. At most
    // 4 * 255 * kGroupBytes plus half a level, within 16 bits.
    constexpr std::uint32_t kUnit = 4 * kGroupBytes;
    static_assert(kUnit == 128 && 4 * 255 * kGroupBytes + kUnit / 2 <= 0xFFFF);
    std::size_t g = 0;
#if defined(__SSE2__)
    const __m128i half = _mm_set1_epi16(static_cast<short>(kUnit / 2));
    for (; g + 8 <= groups; g += 8) {
      const auto at = [g](const std::uint16_t* r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + g)); };
      const __m128i mid = at(r1);
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(at(r0), at(r2)), _mm_add_epi16(mid, mid));
      const __m128i level = _mm_srli_epi16(_mm_add_epi16(sum, half), 7);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v + g), _mm_packus_epi16(level, level));
    }
#endif
    for (; g < groups; ++g) {
      const std::uint32_t sum = std::uint32_t{r0[g]} + 2 * std::uint32_t{r1[g]} + std::uint32_t{r2[g]};
      v[g] = static_cast<std::uint8_t>((sum + kUnit / 2) / kUnit);
    }
    padded[0] = v[0];
    v[groups] = v[groups - 1];
    std::fill(o, o + bytes, std::uint8_t{0});
    std::copy(v, v + groups, o);
    // The least and greatest of each group and its neighbours; the first and last group have one neighbour.
    std::uint8_t* lo = o + plane;
    std::uint8_t* hi = o + 2 * plane;
    const std::uint8_t* p = padded.data();
    g = 0;
#if defined(__SSE2__)
    for (; g + 16 <= groups; g += 16) {
      const auto at = [p, g](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g + k)); };
      const __m128i left = at(0);
      const __m128i here = at(1);
      const __m128i right = at(2);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + g), _mm_min_epu8(_mm_min_epu8(left, here), right));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + g), _mm_max_epu8(_mm_max_epu8(left, here), right));
    }
#endif
    for (; g < groups; ++g) {
      lo[g] = std::min({p[g], p[g + 1], p[g + 2]});
      hi[g] = std::max({p[g], p[g + 1], p[g + 2]});
    }
  }
}

namespace {

// A group differs, in bytes rounded from group_rows_differ's sums, only where that finds it does: by more than 16
// levels and more than half the local contrast, with a level of rounding to spare on either side.
constexpr std::uint8_t kSignLevels = 17;
constexpr int kSignContrastSpare = 4;
// The share of the rows of an overlap (and a few more) that may differ although the shift holds: rows at the edges of
// bars not told apart, rows torn by a repaint.
constexpr std::size_t kSignRowsOffShare = 16;
constexpr std::size_t kSignRowsOff = 4;
// Every kSignStep-th row of an overlap is looked at: a shift that holds, holds on every row.
constexpr std::size_t kSignStep = 2;

// Whether row `b` differs from row `a` (signatures of `plane` bytes a plane) in more than `spared` groups.
bool groups_off(const std::uint8_t* a, const std::uint8_t* b, std::size_t plane, std::size_t spared) {
  std::size_t off = 0;
#if defined(__SSE2__)
  const __m128i levels = _mm_set1_epi8(static_cast<char>(kSignLevels));
  const __m128i spare = _mm_set1_epi8(static_cast<char>(kSignContrastSpare));
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  for (std::size_t i = 0; i < plane; i += 16) {
    const auto at = [&](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)); };
    const __m128i va = at(a);
    const __m128i vb = at(b);
    const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
    const __m128i range =
        _mm_subs_epu8(_mm_max_epu8(at(a + 2 * plane), at(b + 2 * plane)), _mm_min_epu8(at(a + plane), at(b + plane)));
    // d > kSignLevels and 2 d > range + spare, in saturating bytes: d - kSignLevels and d - (range + spare - d)
    // both above 0.
    const __m128i big = _mm_subs_epu8(d, levels);
    const __m128i steep = _mm_subs_epu8(d, _mm_subs_epu8(_mm_adds_epu8(range, spare), d));
    const __m128i both = _mm_min_epu8(big, steep);
    // A row of another place differs in most groups: it is told apart within the first few.
    const __m128i count = _mm_sad_epu8(_mm_min_epu8(both, one), zero);
    off += static_cast<std::size_t>(_mm_cvtsi128_si32(count) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(count, count)));
    if (off > spared) return true;
  }
#else
  for (std::size_t g = 0; g < plane; ++g) {
    const int d = std::abs(int(a[g]) - int(b[g]));
    const int range = std::max(a[2 * plane + g], b[2 * plane + g]) - std::min(a[plane + g], b[plane + g]);
    off += d > kSignLevels && 2 * d > range + kSignContrastSpare ? 1 : 0;
  }
#endif
  return off > spared;
}

#if defined(__x86_64__)
// The groups of 32 at i of two rows' signatures that do not differ (groups_off's test), as 0xFF bytes.
__attribute__((target("avx2"))) inline __m256i groups_alike_avx2(const std::uint8_t* a, const std::uint8_t* b,
                                                                 std::size_t plane, std::size_t i, __m256i levels,
                                                                 __m256i spare) {
  const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
  const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
  const __m256i d = _mm256_or_si256(_mm256_subs_epu8(va, vb), _mm256_subs_epu8(vb, va));
  const __m256i hi_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * plane + i));
  const __m256i hi_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * plane + i));
  const __m256i lo_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + plane + i));
  const __m256i lo_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + plane + i));
  const __m256i range = _mm256_subs_epu8(_mm256_max_epu8(hi_a, hi_b), _mm256_min_epu8(lo_a, lo_b));
  const __m256i big = _mm256_subs_epu8(d, levels);
  const __m256i steep = _mm256_subs_epu8(d, _mm256_subs_epu8(_mm256_adds_epu8(range, spare), d));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(big, steep), _mm256_setzero_si256());
}

// groups_off with AVX2: 32 groups at a time, the same count.
__attribute__((target("avx2"))) bool groups_off_avx2(const std::uint8_t* a, const std::uint8_t* b, std::size_t plane,
                                                     std::size_t spared) {
  const __m256i levels = _mm256_set1_epi8(static_cast<char>(kSignLevels));
  const __m256i spare = _mm256_set1_epi8(static_cast<char>(kSignContrastSpare));
  const __m256i zero = _mm256_setzero_si256();
  std::size_t off = 0;
  // The count is looked at once every four registers, counted in bytes and added up once: a row of another place is
  // mostly told off after the third or the fourth, and a look after each would stall on a branch that goes either
  // way. The answer is the same.
  constexpr std::size_t kRound = 4 * 32;
  std::size_t i = 0;
  for (; i + kRound <= plane; i += kRound) {
    // Each byte counts the registers whose group there is alike: at most 4.
    __m256i count = zero;
    for (std::size_t r = 0; r < kRound; r += 32)
      count = _mm256_sub_epi8(count, groups_alike_avx2(a, b, plane, i + r, levels, spare));
    const __m256i sums = _mm256_sad_epu8(count, zero);
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    const auto same = static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
    off += kRound - same;
    if (off > spared) return true;
  }
  for (; i + 32 <= plane; i += 32) {
    off += static_cast<std::size_t>(32 - __builtin_popcount(static_cast<unsigned>(
                                             _mm256_movemask_epi8(groups_alike_avx2(a, b, plane, i, levels, spare)))));
  }
  // Planes are padded to 16 bytes: at most one half-register is left.
  if (i < plane) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
    const __m128i hi_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * plane + i));
    const __m128i hi_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * plane + i));
    const __m128i lo_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + plane + i));
    const __m128i lo_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + plane + i));
    const __m128i range = _mm_subs_epu8(_mm_max_epu8(hi_a, hi_b), _mm_min_epu8(lo_a, lo_b));
    const __m128i big = _mm_subs_epu8(d, _mm256_castsi256_si128(levels));
    const __m128i steep = _mm_subs_epu8(d, _mm_subs_epu8(_mm_adds_epu8(range, _mm256_castsi256_si128(spare)), d));
    const __m128i none = _mm_cmpeq_epi8(_mm_min_epu8(big, steep), _mm_setzero_si128());
    off += static_cast<std::size_t>(16 - __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(none))));
  }
  return off > spared;
}

#endif

// Whether two rows are alike at the same place: within a level in all but a few groups (a caret, a spinner in a bar).
bool rows_alike(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups, std::size_t spared) {
  std::size_t off = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    if (std::abs(int(a[g]) - int(b[g])) > 1 && ++off > spared) return false;
  }
  return true;
}

bool textured(const SignRows& signs, std::size_t groups, std::size_t y0, std::size_t y1) {
  for (std::size_t y = y0; y < y1; ++y) {
    const std::uint8_t* r = signs.row(y);
    const auto [lo, hi] = std::minmax_element(r, r + groups);
    if (*hi - *lo > 8) return true;
  }
  return false;
}

}  // namespace

bool shift_possible(const SignRows& previous, const std::uint8_t* next, std::size_t groups, std::size_t height,
                    std::uint32_t header, std::uint32_t footer, std::uint32_t previous_footer, std::size_t skip0,
                    std::size_t skip1, std::vector<std::uint8_t>* held) {
  if (held != nullptr) held->assign(2 * height + 1, 1);
  if (height < 64 || groups == 0) return true;
  const std::size_t bytes = sign_bytes(groups);
  const std::size_t plane = bytes / 3;
  // A box as wide as a spinner, the spot's groups and a caret and a thumb may differ in a row that holds.
  const std::size_t spared = groups / 8 + (skip1 > skip0 ? skip1 - skip0 : 0) + 2 * kRowGroups;
  // The bars as the search finds them: rows alike at the same place from either end, when they carry something.
  std::size_t top = 0;
  while (top < height && rows_alike(previous.row(top), next + top * bytes, groups, spared)) ++top;
  if (top == height) return true;
  std::size_t bottom = height;
  while (bottom > top && rows_alike(previous.row(bottom - 1), next + (bottom - 1) * bytes, groups, spared)) {
    --bottom;
  }
  if (!textured(previous, groups, 0, top)) top = 0;
  if (!textured(previous, groups, bottom, height)) bottom = height;
  if (header > 0 && top > header) top = header;
  if (footer > 0 && height - bottom > footer) bottom = height - footer;
  if (previous_footer > 0)
    bottom = std::max(top, std::min(bottom, height - std::min<std::size_t>(previous_footer, height)));
  const std::size_t rows = bottom - top;
  const std::size_t min_overlap = std::max<std::size_t>(16, rows / 16);
  if (rows < 2 * min_overlap) return true;
  const std::uint8_t* b = next + top * bytes;
  // The rows looked at for a shift are every kSignStep-th from the first of its overlap. Rows of `next` that carry
  // something are looked at first: at a wrong shift they are the ones that differ, so it is ruled out sooner. The
  // rows counted, and so the answer, are the same in any order.
  std::array<std::vector<std::size_t>, kSignStep> busy;
  std::array<std::vector<std::size_t>, kSignStep> calm;
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* r = b + y * bytes;
    std::uint8_t lo = 255;
    std::uint8_t hi = 0;
    for (std::size_t g = 0; g < groups; g += 4) {
      lo = std::min(lo, r[g]);
      hi = std::max(hi, r[g]);
    }
    (hi - lo > kSignLevels ? busy : calm)[y % kSignStep].push_back(y);
  }
  bool (*off_in)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t) = groups_off;
#if defined(__x86_64__)
  if (has_avx2()) off_in = groups_off_avx2;
#endif
  // Whether shift dy may hold; with `held`, noted there when it does not.
  const auto holds = [&](std::int64_t dy) {
    const std::size_t y0 = dy < 0 ? static_cast<std::size_t>(-dy) : 0;
    const std::size_t y1 = dy < 0 ? rows : rows - static_cast<std::size_t>(dy);
    const std::size_t looked = (y1 - y0 + kSignStep - 1) / kSignStep;
    const std::size_t allowed = looked / kSignRowsOffShare + kSignRowsOff;
    std::size_t off = 0;
    for (const auto* list : {&busy[y0 % kSignStep], &calm[y0 % kSignStep]}) {
      for (auto it = std::lower_bound(list->begin(), list->end(), y0); it != list->end() && *it < y1; ++it) {
        const std::size_t y = *it;
        const std::size_t ya = static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy);
        // A frame's first and last two rows are blurred with rows it does not show; the other frame shows them.
        if (!rows_inside(height, top + y) || !rows_inside(height, top + ya)) continue;
        if (off_in(previous.row(top + ya), b + y * bytes, plane, spared) && ++off > allowed) break;
      }
      if (off > allowed) break;
    }
    if (off > allowed && held != nullptr) (*held)[static_cast<std::size_t>(dy + static_cast<std::int64_t>(height))] = 0;
    return off <= allowed;
  };
  // Shifts from 0 outwards: a shift that holds is most often a small one (a frame after the one before it), and the
  // first that holds answers. A run of shifts one way, then the same run the other way: the rows a shift compares
  // are mostly those of the shift before it, still at hand, where going back and forth would fetch two sets in turn.
  constexpr std::int64_t kRun = 32;
  const auto reach = static_cast<std::int64_t>(rows - min_overlap);
  bool any = false;
  for (std::int64_t from = 0; from <= reach; from += kRun) {
    for (std::int64_t dy = from; dy <= std::min(reach, from + kRun - 1); ++dy) {
      if (!holds(dy)) continue;
      if (held == nullptr) return true;
      any = true;
    }
    for (std::int64_t dy = from + 1; dy <= std::min(reach, from + kRun); ++dy) {
      if (!holds(-dy)) continue;
      if (held == nullptr) return true;
      any = true;
    }
  }
  return any;
}

}  // namespace varnel::stitch
