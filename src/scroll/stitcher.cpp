#include "src/scroll/stitcher.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "src/image/png_parts.h"
#include "src/image/png_writer.h"

namespace varnel {
namespace {

// Frames are compared through per-row features: the mean byte value of up to kBlocks blocks of the columns that
// carry content. Rows and columns that did not change between the two frames (a fixed header, footer or side
// bar) are found first and left out.
constexpr std::size_t kGroupBytes = 32;  // 8 pixels: the unit of the column statistics
constexpr std::size_t kBlocks = 64;      // feature bytes per row
// A row or column group whose mean byte difference between the two frames stays within this is unchanged.
constexpr double kStaticMean = 0.5;
// A row whose features differ from a neighbour's by at least this much (sum over the blocks) carries vertical
// information; blank rows and the inside of flat bands do not.
constexpr std::uint32_t kInformative = 12;
// Per-row differences are capped (per block) so a caret, a spinner or a changed thumb in a few rows cannot
// outweigh many matching rows.
constexpr std::uint32_t kCap = 24;
// A shift is taken when its score (mean capped difference per block over the rows that carry content) is at
// most kAccept, and every shift more than kApart rows away scores clearly worse.
constexpr double kAccept = 1.5;
constexpr double kMargin = 0.5;
constexpr double kRatio = 2.5;
constexpr std::int64_t kApart = 3;
// Changed rows whose change lies within this many column groups (32 pixels) are a spot: a spinner, a caret.
constexpr std::uint32_t kSpotGroups = 4;
// Runs of changed column groups this narrow (16 pixels) between unchanged ones are a thumb or a caret.
constexpr std::size_t kNarrowGroups = 2;
// The whole table of shifts is scored on every kCoarseStep-th row; the kNominated best, with their neighbours,
// on every row.
constexpr std::size_t kCoarseStep = 4;
constexpr std::size_t kNominated = 16;
// More rivals than this: the content repeats too much to say. A table of equal lines leaves about one rival per
// line height of the view, most of them told apart by one score each.
constexpr std::size_t kMaxRivals = 64;

// Features keep 4 fractional bits of the mean byte value, so smooth gradients still tell neighbouring rows apart.
constexpr std::uint32_t kScale = 16;
constexpr std::size_t kRowBytes = kBlocks * 2;

// The feature distance of two rows (kBlocks 16-bit values each, 16-byte aligned).
inline std::uint32_t row_distance(const std::uint16_t* a, const std::uint16_t* b) {
#if defined(__SSE2__)
  const auto* pa = reinterpret_cast<const __m128i*>(a);
  const auto* pb = reinterpret_cast<const __m128i*>(b);
  const __m128i ones = _mm_set1_epi16(1);
  __m128i acc = _mm_setzero_si128();
  for (std::size_t i = 0; i < kRowBytes / 16; ++i) {
    const __m128i x = _mm_load_si128(pa + i);
    const __m128i y = _mm_load_si128(pb + i);
    const __m128i d = _mm_or_si128(_mm_subs_epu16(x, y), _mm_subs_epu16(y, x));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(d, ones));
  }
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(acc));
#else
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kBlocks; ++i) sum += static_cast<std::uint32_t>(std::abs(int(a[i]) - int(b[i])));
  return sum;
#endif
}

// A block whose values differ by more than this (mean byte value) differs; a row in which kWideBlocks or more
// blocks differ does not match: more than a caret, a spinner or colour fringes change. A shift whose overlap holds
// more than kWrongRows such rows is not taken however well the rest fits: a mean over many equal lines would hide
// a line of its own that does not match.
constexpr std::uint16_t kBlockDiffers = 8 * kScale;
constexpr int kWideBlocks = 3;
constexpr std::size_t kWrongRows = 2;

// The blocks in which two rows differ by more than kBlockDiffers.
inline int differing_blocks(const std::uint16_t* a, const std::uint16_t* b) {
#if defined(__SSE2__)
  const auto* pa = reinterpret_cast<const __m128i*>(a);
  const auto* pb = reinterpret_cast<const __m128i*>(b);
  const __m128i limit = _mm_set1_epi16(static_cast<short>(kBlockDiffers));
  int count = 0;
  for (std::size_t i = 0; i < kRowBytes / 16; ++i) {
    const __m128i x = _mm_load_si128(pa + i);
    const __m128i y = _mm_load_si128(pb + i);
    const __m128i d = _mm_or_si128(_mm_subs_epu16(x, y), _mm_subs_epu16(y, x));
    // Values are at most 255 * kScale, so the signed compare is exact.
    const int mask = _mm_movemask_epi8(_mm_cmpgt_epi16(d, limit));
    count += __builtin_popcount(static_cast<unsigned>(mask)) / 2;
  }
  return count;
#else
  int count = 0;
  for (std::size_t i = 0; i < kBlocks; ++i) count += std::abs(int(a[i]) - int(b[i])) > kBlockDiffers ? 1 : 0;
  return count;
#endif
}

// What one pass over both frames tells: per row the difference between the frames at the same place, per
// column group the same summed over the rows, and per row and group the byte sums of each frame.
struct FramePair {
  std::size_t groups = 0;
  std::vector<std::uint64_t> row_diff;
  std::vector<std::uint32_t> row_spread;  // column groups of the row that changed
  std::vector<std::uint64_t> col_diff;
  std::vector<std::uint16_t> sums_a;
  std::vector<std::uint16_t> sums_b;
};

// The matcher's tables are kept per thread and reused: allocated afresh for every frame, the larger ones come
// from fresh pages whose faults cost more than the comparison itself.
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

// Per-row features of one frame over the content groups, rows [top, bottom): kBlocks values a row (16-byte
// aligned), each the mean byte value of a block times kScale.
struct FeatureTable {
  std::vector<std::uint16_t>& storage;  // per-thread scratch
  const std::uint16_t* rows = nullptr;
  const std::uint16_t* row(std::size_t y) const { return rows + y * kBlocks; }
};

std::vector<std::uint16_t>& feature_scratch(int which) {
  thread_local std::vector<std::uint16_t> tables[2];
  return tables[which];
}

FeatureTable row_features(const std::vector<std::uint16_t>& sums, std::size_t groups,
                          const std::vector<std::size_t>& block_begin, std::size_t top, std::size_t bottom,
                          const std::vector<std::uint32_t>& columns, std::vector<std::uint16_t>& storage) {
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
  }
  return t;
}

// Rows whose features differ from a neighbour's: they pin a shift down.
std::vector<std::uint8_t> informative_rows(const FeatureTable& f, std::size_t rows) {
  std::vector<std::uint8_t> out(rows, 0);
  for (std::size_t y = 1; y < rows; ++y) {
    if (row_distance(f.row(y), f.row(y - 1)) >= kInformative * kScale) out[y] = out[y - 1] = 1;
  }
  return out;
}

// The score of B's band rows [y0, y1) against A's rows [y0 + dy, y1 + dy), every `step`-th row: the mean capped
// difference per block over the rows that carry content. Infinite when fewer than `min_rows` rows carry content.
double window_score(const FeatureTable& fa, const FeatureTable& fb, const std::vector<std::uint8_t>& inf_a,
                    const std::vector<std::uint8_t>& inf_b, std::size_t y0, std::size_t y1, std::int64_t dy,
                    std::size_t step, std::size_t blocks, std::size_t min_rows) {
  const std::uint32_t cap = kCap * kScale * static_cast<std::uint32_t>(blocks);
  std::uint64_t sum = 0;
  std::size_t rows = 0;
  for (std::size_t y = y0; y < y1; y += step) {
    const std::size_t ya = static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy);
    sum += std::min(cap, row_distance(fb.row(y), fa.row(ya)));
    rows += static_cast<std::size_t>(inf_b[y] | inf_a[ya]);
  }
  if (rows * step < min_rows) return std::numeric_limits<double>::infinity();
  return static_cast<double>(sum) / static_cast<double>(rows * blocks * kScale);
}

// The rows of B that overlap A when the content moved by dy.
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

// Whether B's rows [y0, y1) match A's rows y + dy row for row, but for kWrongRows.
bool matches_throughout(const FeatureTable& fa, const FeatureTable& fb, std::size_t y0, std::size_t y1,
                        std::int64_t dy) {
  std::size_t wrong = 0;
  for (std::size_t y = y0; y < y1; ++y) {
    const std::size_t ya = static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy);
    if (differing_blocks(fb.row(y), fa.row(ya)) >= kWideBlocks && ++wrong > kWrongRows) return false;
  }
  return true;
}

// Two shifts c and d compared on the rows where they say different things: B's rows [y0, y1), every `step`-th,
// against A's rows y + c and y + d, counting only the rows where those two rows of A differ. Rows both shifts
// explain alike (blank space, a run of equal table lines) say nothing about which is right; averaged in, they would
// hide the few rows that do.
struct Versus {
  std::size_t rows = 0;  // rows where the two differ, as rows of the band (sampled rows times the step)
  double at_c = 0.0;     // mean capped difference per block over those rows at shift c
  double at_d = 0.0;     // the same at shift d
};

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

// Whether the rows where two shifts differ are enough to tell them apart, and the first fits them clearly better.
bool first_wins(double first, double second, std::size_t rows, std::size_t min_rows) {
  return rows >= min_rows && second >= first + kMargin && second >= first * kRatio;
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

// Whether the overlap of shift dy fits somewhere else as well: B's overlap rows against every other window of A,
// and A's against every other window of B. Rows that repeat (a table of equal rows, a chat of equal avatars)
// match elsewhere too, and then the overlap proves nothing.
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

// Whether B's rows [r0, r1) at shift c tell c from every other shift that keeps them inside A: wherever another
// shift points at different rows of A, it fits clearly worse. Rows of equal lines or blank space do not.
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

}  // namespace

GrayImage gray_downsample(const RgbaImage& frame, std::uint32_t k) {
  GrayImage out;
  if (k == 0) k = 1;
  out.width = frame.width / k;
  out.height = frame.height / k;
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
  if (frame.height < k || frame.width < k || frame.pixels.size() < 4ULL * frame.width * frame.height) return out;
  const std::uint32_t divisor = k * k * 1000;
  std::vector<std::uint32_t> sums(out.width);
  for (std::uint32_t j = 0; j < out.height; ++j) {
    std::fill(sums.begin(), sums.end(), 0U);
    for (std::uint32_t dy = 0; dy < k; ++dy) {
      const std::uint8_t* row = frame.pixels.data() + (static_cast<std::size_t>(j) * k + dy) * frame.width * 4;
      for (std::uint32_t i = 0; i < out.width; ++i) {
        const std::uint8_t* px = row + static_cast<std::size_t>(i) * k * 4;
        std::uint32_t acc = 0;
        for (std::uint32_t dx = 0; dx < k; ++dx, px += 4) acc += 299U * px[0] + 587U * px[1] + 114U * px[2];
        sums[i] += acc;
      }
    }
    std::uint8_t* out_row = out.pixels.data() + static_cast<std::size_t>(j) * out.width;
    for (std::uint32_t i = 0; i < out.width; ++i) out_row[i] = static_cast<std::uint8_t>(sums[i] / divisor);
  }
  return out;
}

namespace {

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

// Column groups [g0, g1) of a spot in pixels, or none.
struct GroupRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool empty() const { return end <= begin; }
};

// The widest spot that counts as something changing in place (a spinner, a progress ring, a caret): an eighth of
// the width, and at most a quarter of the height.
std::size_t spot_groups_max(std::size_t groups) { return std::max<std::size_t>(2, groups / 8); }

// When everything that changed between the two frames lies in one small box, the page did not move: something in
// it changes in place. The box's columns, else none.
GroupRun still_but_spot(const FramePair& pair, std::size_t h, std::size_t width) {
  const auto row_limit = static_cast<std::uint64_t>(kStaticMean * 4.0 * static_cast<double>(width));
  std::size_t first = h;
  std::size_t last = 0;
  for (std::size_t y = 0; y < h; ++y) {
    if (pair.row_diff[y] <= row_limit) continue;
    first = std::min(first, y);
    last = y;
  }
  if (first == h || last - first + 1 > h / 4) return {};
  GroupRun run{pair.groups, 0};
  for (std::size_t g = 0; g < pair.groups; ++g) {
    // Changed by more than rounding anywhere in the column.
    if (pair.col_diff[g] <= kGroupBytes * 4) continue;
    run.begin = std::min(run.begin, g);
    run.end = g + 1;
  }
  if (run.empty() || run.end - run.begin > spot_groups_max(pair.groups)) return {};
  return run;
}

Overlap match_pair(const RgbaImage& a, const RgbaImage& b, const MatchParams& params, const FramePair& pair,
                   GroupRun skip, GroupRun* residual_spot);

}  // namespace

Overlap find_overlap(const RgbaImage& previous, const RgbaImage& next, const MatchParams& params) {
  const RgbaImage& a = previous;
  const RgbaImage& b = next;
  if (a.width != b.width || a.height != b.height || a.width < 16 || a.height < 64) {
    return {OverlapKind::TooSmall, 0};
  }
  const std::size_t need = 4ULL * a.width * a.height;
  if (a.pixels.size() < need || b.pixels.size() < need) return {OverlapKind::TooSmall, 0};
  FramePair& pair = pair_scratch();
  measure_pair(a, b, pair);
  const auto to_pixels = [](GroupRun run, Overlap o) {
    if (!run.empty()) {
      o.spot_begin = static_cast<std::uint32_t>(run.begin * kGroupBytes / 4);
      o.spot_end = static_cast<std::uint32_t>(run.end * kGroupBytes / 4);
    }
    return o;
  };
  if (const GroupRun still = still_but_spot(pair, a.height, a.width); !still.empty()) {
    return to_pixels(still, {OverlapKind::Found, 0});
  }
  GroupRun known;
  if (params.spot_end > params.spot_begin) {
    known.begin = std::min<std::size_t>(pair.groups, params.spot_begin * 4ULL / kGroupBytes);
    known.end = std::min<std::size_t>(pair.groups, (params.spot_end * 4ULL + kGroupBytes - 1) / kGroupBytes);
  }
  GroupRun residual;
  const Overlap first = match_pair(a, b, params, pair, known, &residual);
  if (first.kind != OverlapKind::NoMatch && first.kind != OverlapKind::Ambiguous) return to_pixels(known, first);
  // What kept the best shift from fitting lay in a few columns only: something over the content that changes in
  // place. Matched again without them.
  if (residual.empty()) return first;
  GroupRun both = residual;
  if (!known.empty()) both = {std::min(known.begin, residual.begin), std::max(known.end, residual.end)};
  if (both.end - both.begin > spot_groups_max(pair.groups)) both = residual;
  const Overlap second = match_pair(a, b, params, pair, both, nullptr);
  return second.kind == OverlapKind::NoMatch || second.kind == OverlapKind::Ambiguous ? first : to_pixels(both, second);
}

namespace {

Overlap match_pair(const RgbaImage& a, const RgbaImage& b, const MatchParams& params, const FramePair& pair,
                   GroupRun skip, GroupRun* residual_spot) {
  const std::size_t h = a.height;

  // Rows unchanged at the same place: a fixed header from the top, a fixed footer from the bottom.
  const auto row_limit = static_cast<std::uint64_t>(kStaticMean * 4.0 * a.width);
  std::vector<std::uint8_t> still(h);
  for (std::size_t y = 0; y < h; ++y) still[y] = pair.row_diff[y] <= row_limit ? 1 : 0;
  if (std::all_of(still.begin(), still.end(), [](std::uint8_t v) { return v != 0; })) return {OverlapKind::Found, 0};
  // A row that differs from the next one (in the previous frame) ends a band of colour: a header ends at its
  // last such row, so blank rows of the page below it stay in the search.
  const auto edge = [&](std::size_t y) {
    if (y + 1 >= h) return true;
    const std::uint16_t* r0 = pair.sums_a.data() + y * pair.groups;
    const std::uint16_t* r1 = r0 + pair.groups;
    std::uint64_t d = 0;
    for (std::size_t g = 0; g < pair.groups; ++g) d += static_cast<std::uint64_t>(std::abs(int(r0[g]) - int(r1[g])));
    return d > kGroupBytes * 2;
  };
  // A changing spot inside a bar (a spinner, a caret in a search field) does not end it: short runs of rows
  // that changed only in a narrow spot are passed over.
  const std::size_t spot = std::max<std::size_t>(4, h / 40);
  const auto spotty = [&](std::size_t y) { return pair.row_spread[y] <= kSpotGroups; };
  std::size_t top = 0;
  for (std::size_t y = 0; y < h;) {
    if (still[y]) {
      if (edge(y)) top = y + 1;
      ++y;
      continue;
    }
    std::size_t run = y;
    while (run < h && !still[run] && spotty(run)) ++run;
    if (run == y || run - y > spot || run == h || !still[run]) break;
    y = run;
  }
  std::size_t bottom = h;
  for (std::size_t y = h; y > top;) {
    if (still[y - 1]) {
      if (y - 1 == 0 || edge(y - 2)) bottom = y - 1;
      --y;
      continue;
    }
    std::size_t run = y;
    while (run > top && !still[run - 1] && spotty(run - 1)) --run;
    if (run == y || y - run > spot || run == top || !still[run - 1]) break;
    y = run;
  }
  if (bottom < top) bottom = top;
  // A bar carries something (a title, a status): unchanged rows that are all blank are page, not a bar.
  const auto textured = [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint16_t* r = pair.sums_a.data() + y * pair.groups;
      const auto [lo, hi] = std::minmax_element(r, r + pair.groups);
      if (*hi - *lo > static_cast<int>(kGroupBytes) * 8) return true;
    }
    return false;
  };
  if (!textured(0, top)) top = 0;
  if (!textured(bottom, h)) bottom = h;
  if (params.header > 0 && top > params.header) top = params.header;
  if (params.footer > 0 && h - bottom > params.footer) bottom = h - params.footer;
  const std::size_t band = bottom - top;
  const std::size_t min_overlap = std::max<std::size_t>(16, band / 16);
  const std::size_t min_rows = std::max<std::size_t>(6, h / 100);
  // Only a few rows changed, too few to hold an overlap: a caret, a spinner or a sliver of moved content.
  // Saying "unchanged" keeps the previous frame, which the next frame is compared with again.
  if (band < 2 * min_overlap) return {OverlapKind::Found, 0, static_cast<std::uint32_t>(top), 0};

  // Column groups unchanged over the band (side bars, margins) carry no shift and are left out.
  std::vector<std::uint32_t> columns;
  const auto col_limit = static_cast<std::uint64_t>(kStaticMean * static_cast<double>(kGroupBytes * band));
  // A narrow strip of changed columns between unchanged ones is a scroll bar's thumb or a caret beside the
  // text: it changes whatever the shift, so it is left out too.
  for (std::size_t g = 0; g < pair.groups;) {
    const auto live = [&](std::size_t c) { return pair.col_diff[c] > col_limit && (c < skip.begin || c >= skip.end); };
    if (!live(g)) {
      ++g;
      continue;
    }
    std::size_t end = g;
    while (end < pair.groups && live(end)) ++end;
    if (end - g > kNarrowGroups) {
      for (std::size_t i = g; i < end; ++i) columns.push_back(static_cast<std::uint32_t>(i));
    }
    g = end;
  }
  if (columns.empty()) return {OverlapKind::Found, 0, static_cast<std::uint32_t>(top), 0};
  const std::size_t blocks = std::min(kBlocks, columns.size());
  std::vector<std::size_t> block_begin(blocks + 1);
  for (std::size_t k = 0; k <= blocks; ++k) block_begin[k] = k * columns.size() / blocks;
  const FeatureTable fa = row_features(pair.sums_a, pair.groups, block_begin, top, bottom, columns, feature_scratch(0));
  const FeatureTable fb = row_features(pair.sums_b, pair.groups, block_begin, top, bottom, columns, feature_scratch(1));
  const std::vector<std::uint8_t> inf_a = informative_rows(fa, band);
  const std::vector<std::uint8_t> inf_b = informative_rows(fb, band);

  // Every shift with enough overlap, both ways, on every kCoarseStep-th row; then the likeliest ones (and the
  // rows around the best) on every row.
  const auto reach = static_cast<std::int64_t>(band - min_overlap);
  const std::size_t count = static_cast<std::size_t>(2 * reach + 1);
  std::vector<double> scores(count);
  for (std::size_t i = 0; i < count; ++i) {
    scores[i] =
        shift_score(fa, fb, inf_a, inf_b, band, static_cast<std::int64_t>(i) - reach, kCoarseStep, blocks, min_rows);
  }
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  const std::size_t nominated = std::min(kNominated, count);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(nominated), order.end(),
                    [&](std::size_t x, std::size_t y) { return scores[x] < scores[y]; });
  if (!std::isfinite(scores[order[0]])) return {OverlapKind::NoMatch, 0};
  std::vector<std::uint8_t> fine(count, 0);
  auto refine = [&](std::size_t i) {
    if (fine[i]) return;
    fine[i] = 1;
    scores[i] = shift_score(fa, fb, inf_a, inf_b, band, static_cast<std::int64_t>(i) - reach, 1, blocks, min_rows);
  };
  for (std::size_t j = 0; j < nominated; ++j) {
    const std::size_t i = order[j];
    for (std::size_t n = i >= 2 ? i - 2 : 0; n <= std::min(count - 1, i + 2); ++n) refine(n);
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < count; ++i) {
    if (scores[i] < scores[best]) best = i;
  }
  // Where the best shift does not fit, whether what keeps it from fitting lies in a few columns only.
  const auto note_residual = [&] {
    if (residual_spot == nullptr || !std::isfinite(scores[best])) return;
    const std::int64_t dy = static_cast<std::int64_t>(best) - reach;
    const auto [y0, y1] = overlap_rows(band, dy);
    std::vector<std::uint64_t> res(pair.groups, 0);
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint16_t* rb = pair.sums_b.data() + (top + y) * pair.groups;
      const std::uint16_t* ra =
          pair.sums_a.data() + (top + static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy)) * pair.groups;
      for (const std::uint32_t g : columns) res[g] += static_cast<std::uint64_t>(std::abs(int(rb[g]) - int(ra[g])));
    }
    const std::uint64_t limit = static_cast<std::uint64_t>(y1 - y0) * 8;
    GroupRun run{pair.groups, 0};
    for (const std::uint32_t g : columns) {
      if (res[g] <= limit) continue;
      run.begin = std::min<std::size_t>(run.begin, g);
      run.end = g + 1;
    }
    if (!run.empty() && run.end - run.begin <= spot_groups_max(pair.groups)) *residual_spot = run;
  };
  if (!std::isfinite(scores[best]) || scores[best] > kAccept) {
    note_residual();
    return {OverlapKind::NoMatch, 0};
  }
  // The rivals: distinct shifts (kApart or more apart) that fit about as well as the best. One whose overlap also
  // fits elsewhere is explained by repeating rows and is not evidence of its own. Of the others, the one taken
  // must win against every rival on the rows where the two say different things. In a table with runs of equal
  // lines every shift by whole lines whose overlap holds only such lines fits perfectly: those make up most
  // rivals, and each is told apart cheaply by its overlap fitting at another rival's shift.
  const auto rival = [&](double score) { return score < scores[best] + kMargin || score < scores[best] * kRatio; };
  std::vector<std::size_t> by_score(count);
  for (std::size_t i = 0; i < count; ++i) by_score[i] = i;
  std::sort(by_score.begin(), by_score.end(), [&](std::size_t x, std::size_t y) { return scores[x] < scores[y]; });
  std::vector<std::size_t> rivals;
  for (const std::size_t i : by_score) {
    if (!std::isfinite(scores[i]) || !rival(scores[i])) break;
    bool near = false;
    for (const std::size_t r : rivals)
      near = near || std::llabs(static_cast<std::int64_t>(i) - static_cast<std::int64_t>(r)) < kApart;
    if (near) continue;
    if (rivals.size() == kMaxRivals) return {OverlapKind::Ambiguous, 0};
    rivals.push_back(i);
  }
  struct Fit {
    std::int64_t dy = 0;
    bool own = false;  // its overlap fits nowhere else
  };
  std::vector<Fit> fits;
  for (const std::size_t r : rivals) {
    for (std::size_t n = r >= 2 ? r - 2 : 0; n <= std::min(count - 1, r + 2); ++n) refine(n);
    std::size_t local = r;
    for (std::size_t n = r >= 2 ? r - 2 : 0; n <= std::min(count - 1, r + 2); ++n) {
      if (scores[n] < scores[local]) local = n;
    }
    // A best shift at the end of the range may only be the nearest to one beyond it (the content moved a
    // little farther than the frames overlap, over smooth colour or repeating rows): it is not taken.
    if (scores[local] > kAccept || local < 2 || local + 2 >= count) continue;
    const std::int64_t dy = static_cast<std::int64_t>(local) - reach;
    if (std::any_of(fits.begin(), fits.end(), [&](const Fit& f) { return f.dy == dy; })) continue;
    const auto [y0, y1] = overlap_rows(band, dy);
    if (!matches_throughout(fa, fb, y0, y1, dy)) continue;
    // Another rival's shift that fits this overlap as well: the test of fits_elsewhere on fewer shifts.
    bool repeated = false;
    for (const std::size_t q : rivals) {
      const std::int64_t d = static_cast<std::int64_t>(q) - reach;
      if (std::llabs(d - dy) < kApart || d < -static_cast<std::int64_t>(y0) ||
          d > static_cast<std::int64_t>(band - y1)) {
        continue;
      }
      const Versus v = versus(fa, fb, y0, y1, dy, d, kCoarseStep, blocks);
      if (!first_wins(v.at_c, v.at_d, v.rows, min_rows)) {
        repeated = true;
        break;
      }
    }
    if (!repeated) repeated = fits_elsewhere(fa, fb, band, dy, blocks, min_rows);
    fits.push_back({dy, !repeated});
  }
  // The rows B shares with A under both shifts, where the two are compared.
  const auto shared = [&](std::int64_t c, std::int64_t d) {
    const auto [c0, c1] = overlap_rows(band, c);
    const auto [d0, d1] = overlap_rows(band, d);
    return std::pair<std::size_t, std::size_t>{std::max(c0, d0), std::max(std::max(c0, d0), std::min(c1, d1))};
  };
  // What a shift explains that another does not: B's rows in its overlap outside the other's (at most two runs).
  const auto only = [&](std::int64_t c, std::int64_t d) {
    const auto [c0, c1] = overlap_rows(band, c);
    const auto [d0, d1] = overlap_rows(band, d);
    return std::array<std::pair<std::size_t, std::size_t>, 2>{
        std::pair<std::size_t, std::size_t>{c0, std::max(c0, std::min(c1, d0))},
        std::pair<std::size_t, std::size_t>{std::min(c1, std::max(c0, d1)), c1}};
  };
  // Answers of `distinctive` for one shift; more rows than a distinctive run are distinctive, fewer than a
  // run that is not are not, so most questions need no new search.
  struct Known {
    std::size_t r0, r1;
    bool yes;
  };
  const auto tells = [&](std::vector<Known>& known, std::int64_t c, std::pair<std::size_t, std::size_t> rows) {
    const auto [r0, r1] = rows;
    for (const Known& k : known) {
      if (k.yes && r0 <= k.r0 && k.r1 <= r1) return true;
      if (!k.yes && k.r0 <= r0 && r1 <= k.r1) return false;
    }
    const bool yes = distinctive(fa, fb, band, r0, r1, c, blocks, min_rows);
    known.push_back({r0, r1, yes});
    return yes;
  };
  // Rivals nearest in overlap first: the rows a candidate explains alone then grow from one to the next.
  std::sort(fits.begin(), fits.end(), [](const Fit& x, const Fit& y) { return std::llabs(x.dy) < std::llabs(y.dy); });
  std::optional<std::int64_t> chosen;
  for (const Fit& c : fits) {
    if (!c.own) continue;
    bool wins = true;
    std::vector<Known> known_c;
    for (const Fit& r : fits) {
      if (r.dy == c.dy || std::llabs(r.dy - c.dy) < kApart) continue;
      const auto [s0, s1] = shared(c.dy, r.dy);
      const Versus v = versus(fa, fb, s0, s1, c.dy, r.dy, 1, blocks);
      if (first_wins(v.at_c, v.at_d, v.rows, min_rows)) continue;
      if (first_wins(v.at_d, v.at_c, v.rows, min_rows)) {
        wins = false;
        break;
      }
      // Alike where both explain B: the candidate wins only when what it explains alone is its own (a line
      // found nowhere else) and what the rival explains alone is not. Equal lines explained further down
      // prove nothing.
      const auto mine = only(c.dy, r.dy);
      const auto theirs = only(r.dy, c.dy);
      std::vector<Known> known_r;
      const bool own_rows = tells(known_c, c.dy, mine[0]) || tells(known_c, c.dy, mine[1]);
      const bool their_rows = own_rows && (tells(known_r, r.dy, theirs[0]) || tells(known_r, r.dy, theirs[1]));
      if (!own_rows || their_rows) {
        wins = false;
        break;
      }
    }
    if (!wins) continue;
    if (chosen) return {OverlapKind::Ambiguous, 0};
    chosen = c.dy;
  }
  if (!chosen) {
    note_residual();
    return {OverlapKind::Ambiguous, 0};
  }
  const std::int64_t dy = *chosen;
  // Everything the two frames share at that shift agrees, pixel for pixel but for anti-aliasing and a few spots
  // (a caret, a thumb): the features above stand for blocks of a row and could hide a line that differs.
  {
    const std::size_t row = 4ULL * a.width;
    const auto [y0, y1] = overlap_rows(band, dy);
    for (std::size_t y = y0; y < y1; ++y) {
      const std::size_t ya = static_cast<std::size_t>(static_cast<std::int64_t>(top + y) + dy);
      if (row_differs(b.pixels.data() + (top + y) * row, a.pixels.data() + ya * row, pair.groups, skip.begin,
                      skip.end)) {
        return {OverlapKind::NoMatch, 0};
      }
    }
  }
  if (dy < 0) return {OverlapKind::Backward, static_cast<std::uint32_t>(-dy)};
  return {OverlapKind::Found, static_cast<std::uint32_t>(dy), static_cast<std::uint32_t>(top),
          static_cast<std::uint32_t>(h - bottom)};
}

}  // namespace

namespace {

// The image and its preview table grow into room reserved up front, a few hundred new pages at every step. Faulted
// in one 4 KB page at a time they cost more than the rest of the step on a virtual machine; backed by huge pages,
// a step takes at most a fault or two.
void back_with_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__)
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  // Advice only: without it (no huge pages on this kernel) the pages come one by one as before.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

Stitcher::Stitcher(RgbaImage first, const StitchConfig& config)
    : m_width(first.width),
      m_max_height(std::max<std::uint64_t>(config.max_height, 1)),
      m_max_pixels(std::max<std::uint64_t>(config.max_pixels, 1)),
      m_config(config) {
  // Room for the largest image the limits allow, reserved once: growing by doubling would briefly hold the old
  // and the new buffer. Untouched pages cost no memory.
  if (m_width > 0) {
    const std::uint64_t rows = std::min(m_max_height, m_max_pixels / m_width);
    m_stitched.reserve(std::max<std::uint64_t>(rows, first.height) * m_width * 4);
  }
  m_stitched.assign(first.pixels.begin(), first.pixels.end());
  back_with_huge_pages(m_stitched.data(), m_stitched.capacity());
  m_thumb_width = static_cast<std::uint32_t>(std::min<std::uint32_t>(m_width, 208));
  if (m_width > 0) {
    for (std::uint32_t i = 0; i < m_thumb_width; ++i) {
      const std::uint64_t x0 = static_cast<std::uint64_t>(i) * m_width / m_thumb_width;
      m_col_begin.push_back(static_cast<std::uint32_t>(x0));
      m_col_end.push_back(static_cast<std::uint32_t>(
          std::min<std::uint64_t>(m_width, std::max<std::uint64_t>(x0 + 1, (i + 1ULL) * m_width / m_thumb_width))));
    }
    // Like the image, the table gets room for the tallest capture once, so no append ever copies it.
    const std::uint64_t rows = std::max<std::uint64_t>(std::min(m_max_height, m_max_pixels / m_width), first.height);
    m_prefix.reserve(static_cast<std::size_t>(rows + 1) * m_thumb_width * 3);
    m_prefix.assign(static_cast<std::size_t>(m_thumb_width) * 3, 0);
    back_with_huge_pages(m_prefix.data(), m_prefix.capacity() * sizeof(std::uint32_t));
    add_prefix_rows(0, first.height);
  }
  m_previous = std::move(first);
}

void Stitcher::add_prefix_rows(std::uint64_t from, std::uint64_t to) {
  const std::size_t n = static_cast<std::size_t>(m_thumb_width) * 3;
  for (std::uint64_t y = from; y < to; ++y) {
    const std::uint8_t* row = m_stitched.data() + y * m_width * 4;
    const std::size_t base = m_prefix.size() - n;
    for (std::uint32_t i = 0; i < m_thumb_width; ++i) {
      std::uint32_t r = 0;
      std::uint32_t g = 0;
      std::uint32_t b = 0;
      for (std::uint32_t x = m_col_begin[i]; x < m_col_end[i]; ++x) {
        r += row[x * 4];
        g += row[x * 4 + 1];
        b += row[x * 4 + 2];
      }
      m_prefix.push_back(m_prefix[base + i * 3] + r);
      m_prefix.push_back(m_prefix[base + i * 3 + 1] + g);
      m_prefix.push_back(m_prefix[base + i * 3 + 2] + b);
    }
  }
}

MatchParams Stitcher::match_params() const {
  MatchParams p;
  p.header = m_header;
  p.footer = m_footer;
  p.spot_begin = m_spot_begin;
  p.spot_end = m_spot_end;
  return p;
}

void Stitcher::note_spot(const Overlap& overlap) {
  if (overlap.spot_end <= overlap.spot_begin) return;
  const bool touches =
      m_spot_end > m_spot_begin && overlap.spot_begin <= m_spot_end && m_spot_begin <= overlap.spot_end;
  if (touches && std::max(m_spot_end, overlap.spot_end) - std::min(m_spot_begin, overlap.spot_begin) <= m_width / 8) {
    m_spot_begin = std::min(m_spot_begin, overlap.spot_begin);
    m_spot_end = std::max(m_spot_end, overlap.spot_end);
  } else {
    m_spot_begin = overlap.spot_begin;
    m_spot_end = overlap.spot_end;
  }
}

RgbaImage Stitcher::reference_at(std::uint64_t top) const {
  RgbaImage r = m_previous;
  const std::size_t row = 4ULL * m_width;
  const std::uint64_t h = r.height;
  const std::uint64_t head = std::min<std::uint64_t>(m_header, h);
  const std::uint64_t foot = std::min<std::uint64_t>(m_footer, h - head);
  std::copy_n(m_stitched.begin() + static_cast<std::ptrdiff_t>((top + head) * row),
              static_cast<std::ptrdiff_t>((h - head - foot) * row),
              r.pixels.begin() + static_cast<std::ptrdiff_t>(head * row));
  return r;
}

std::pair<std::size_t, std::size_t> Stitcher::agreement(const RgbaImage& frame, std::int64_t top) const {
  const auto h = static_cast<std::int64_t>(frame.height);
  const auto kept = static_cast<std::int64_t>(height());
  const std::int64_t head = std::min<std::int64_t>(m_header, h);
  const std::int64_t foot = std::min<std::int64_t>(m_footer, h - head);
  const std::size_t row = 4ULL * m_width;
  const std::size_t groups = row / kGroupBytes;
  const std::size_t skip0 = static_cast<std::size_t>(m_spot_begin) * 4 / kGroupBytes;
  const std::size_t skip1 = (static_cast<std::size_t>(m_spot_end) * 4 + kGroupBytes - 1) / kGroupBytes;
  std::size_t shared = 0;
  std::size_t differing = 0;
  // The frame's content rows against the image's content rows at the same place; bars stand apart in both.
  for (std::int64_t y = head; y < h - foot; ++y) {
    const std::int64_t at = top + y;
    if (at < head || at >= kept - foot) continue;
    ++shared;
    if (row_differs(frame.pixels.data() + static_cast<std::size_t>(y) * row,
                    m_stitched.data() + static_cast<std::size_t>(at) * row, groups, skip0, skip1)) {
      ++differing;
    }
  }
  return {shared, differing};
}

bool Stitcher::agrees(const RgbaImage& frame, std::int64_t top, std::size_t min_rows) const {
  const auto [shared, differing] = agreement(frame, top);
  if (shared < min_rows) return false;
  // Everything the two share agrees; a frame torn by a repaint waits for the next one.
  return differing == 0;
}

bool Stitcher::lost_agree(const RgbaImage& frame, std::int64_t top) const {
  if (m_lost.empty()) return true;
  const Overlap o = find_overlap(m_lost.back().frame, frame, match_params());
  std::int64_t moved = 0;
  if (o.kind == OverlapKind::Found) {
    moved = o.dy;
  } else if (o.kind == OverlapKind::Backward) {
    moved = -static_cast<std::int64_t>(o.dy);
  } else {
    return true;  // the frames since the loss do not lead here: nothing to hold against the placement
  }
  for (const LostFrame& lost : m_lost) {
    // Fewer rows than a line of text shared say nothing.
    const auto [shared, differing] = agreement(lost.frame, top - moved + lost.offset);
    if (shared >= 16 && differing > 2) return false;
  }
  return true;
}

void Stitcher::remember_lost(RgbaImage frame) {
  constexpr std::size_t kLostKept = 4;
  if (!m_lost.empty()) {
    const Overlap o = find_overlap(m_lost.back().frame, frame, match_params());
    if (o.kind == OverlapKind::Found && o.dy == 0) return;  // the same view: the older ones say more
    if (o.kind == OverlapKind::Found || o.kind == OverlapKind::Backward) {
      const std::int64_t moved = o.kind == OverlapKind::Found ? std::int64_t{o.dy} : -std::int64_t{o.dy};
      for (LostFrame& lost : m_lost) lost.offset -= moved;
    } else {
      m_lost.clear();
    }
  }
  m_lost.push_back({std::move(frame), 0});
  if (m_lost.size() > kLostKept) m_lost.erase(m_lost.begin());
}

PlaceResult Stitcher::place(RgbaImage frame) {
  if (frame.width != m_width || frame.height != m_previous.height) return {Placement::Refused, 0};
  const MatchParams params = match_params();
  const auto h = static_cast<std::int64_t>(frame.height);
  const auto kept = static_cast<std::int64_t>(height());
  const auto here = static_cast<std::int64_t>(m_position);
  const auto at_shift = [](std::int64_t from, const Overlap& o) -> std::optional<std::int64_t> {
    if (o.kind == OverlapKind::Found) return from + o.dy;
    if (o.kind == OverlapKind::Backward) return from - static_cast<std::int64_t>(o.dy);
    return std::nullopt;
  };
  Overlap o = find_overlap(m_previous, frame, params);
  note_spot(o);
  if (o.kind == OverlapKind::TooSmall) return {Placement::Still, 0};
  if (o.kind == OverlapKind::Found && o.dy == 0) {
    m_lost.clear();
    return {Placement::Still, 0};
  }
  std::optional<std::int64_t> top = at_shift(here, o);
  // Not near the last placed frame: against the kept rows, each reference a little less than a frame from the
  // next, so that the searches overlap. The rows just above the last placed frame first (the user scrolls back
  // to them); then, a few per frame in turn, the rest of the image, so that a frame that stays anywhere within
  // what is kept is found within a few steps.
  constexpr std::int64_t kRecent = 3;
  constexpr std::int64_t kSwept = 2;
  const std::int64_t stride = std::max<std::int64_t>(1, h * 3 / 4);
  const std::int64_t last = kept - h;  // the last place a reference fits
  const std::int64_t places = last / stride + 1;
  std::vector<std::int64_t> refs;
  for (std::int64_t k = 1; k <= kRecent && k < places; ++k)
    refs.push_back(std::max<std::int64_t>(0, here - k * stride));
  if (places > kRecent + 1) {
    for (std::int64_t k = 0; k < kSwept; ++k) refs.push_back((m_sweep++ % places) * stride);
  }
  for (const std::int64_t ref : refs) {
    if (top) break;
    if (ref == here || ref > last) continue;
    o = find_overlap(reference_at(static_cast<std::uint64_t>(ref)), frame, params);
    note_spot(o);
    top = at_shift(ref, o);
  }
  if (o.found()) note_bars(o.header, o.footer);
  // Above the capture's first row: the page was scrolled back past where the capture began.
  if (top && *top < 0) return {Placement::Still, 0};
  if (!top || *top >= kept || !agrees(frame, *top, 1) || !lost_agree(frame, *top)) {
    remember_lost(std::move(frame));
    return {Placement::Lost, 0};
  }
  m_lost.clear();
  if (*top + h <= kept) {
    m_previous = std::move(frame);
    m_position = static_cast<std::uint64_t>(*top);
    return {Placement::Inside, 0};
  }
  const auto dy = static_cast<std::uint32_t>(*top + h - kept);
  switch (append_rows(std::move(frame), dy, o.footer)) {
    case AppendOutcome::Accepted:
      return {Placement::Appended, dy};
    case AppendOutcome::Limit:
      return {Placement::Limit, 0};
    default:
      return {Placement::Refused, 0};
  }
}

void Stitcher::note_bars(std::uint32_t header, std::uint32_t footer) {
  if (header > 0) m_header = m_header == 0 ? header : std::min(m_header, header);
  if (footer > 0) m_footer = m_footer == 0 ? footer : std::min(m_footer, footer);
}

RgbaImage Stitcher::thumbnail() const {
  RgbaImage out;
  thumbnail_into(out);
  return out;
}

void Stitcher::thumbnail_into(RgbaImage& out) const {
  out.width = 0;
  out.height = 0;
  const std::uint64_t h = height();
  if (m_width == 0 || h == 0) {
    out.pixels.clear();
    return;
  }
  // The panel shows the preview a few hundred pixels high at most: past kThumbMaxRows rows it is made narrower
  // instead of taller, so its cost (and its PNG's) stays the same however tall the capture grows.
  constexpr std::uint64_t kThumbMaxRows = 1024;
  const std::uint64_t bins = m_thumb_width;
  std::uint64_t tw = bins;
  std::uint64_t th = std::max<std::uint64_t>(1, tw * h / m_width);
  if (th > kThumbMaxRows) {
    tw = std::max<std::uint64_t>(1, bins * kThumbMaxRows / th);
    th = std::max<std::uint64_t>(1, tw * h / m_width);
    th = std::min(th, kThumbMaxRows);
  }
  out.width = static_cast<std::uint32_t>(tw);
  out.height = static_cast<std::uint32_t>(th);
  out.pixels.resize(tw * th * 4);
  const std::size_t n = bins * 3;
  for (std::uint64_t y = 0; y < th; ++y) {
    const std::uint64_t h0 = y * h / th;
    const std::uint64_t h1 = std::min(h, std::max(h0 + 1, (y + 1) * h / th));
    const std::uint32_t* top = m_prefix.data() + h0 * n;
    const std::uint32_t* bottom = m_prefix.data() + h1 * n;
    for (std::uint64_t x = 0; x < tw; ++x) {
      // The preview columns of the full-width preview that this column takes together.
      const std::uint64_t b0 = x * bins / tw;
      const std::uint64_t b1 = std::max(b0 + 1, (x + 1) * bins / tw);
      std::uint64_t sums[3] = {0, 0, 0};
      for (std::uint64_t b = b0; b < b1; ++b) {
        for (int c = 0; c < 3; ++c) sums[c] += bottom[b * 3 + c] - top[b * 3 + c];
      }
      const std::uint64_t count = static_cast<std::uint64_t>(m_col_end[b1 - 1] - m_col_begin[b0]) * (h1 - h0);
      std::uint8_t* px = out.pixels.data() + (y * tw + x) * 4;
      // The integer quotient through one reciprocal instead of three 64-bit divisions. The exact quotient's
      // fraction is a multiple of 1 / count; half a step more keeps its floor, and the roundings of the product
      // err by far less than half a step (count is at most the image's 30 million pixels), so the floor is exact.
      const double reciprocal = 1.0 / static_cast<double>(count);
      for (int c = 0; c < 3; ++c) {
        px[c] = static_cast<std::uint8_t>((static_cast<double>(sums[c]) + 0.5) * reciprocal);
      }
      px[3] = 255;
    }
  }
}

AppendOutcome Stitcher::append_rows(RgbaImage frame, std::uint32_t dy, std::uint32_t footer) {
  if (frame.width != m_width) return AppendOutcome::WidthDiffers;
  if (frame.height < dy) return AppendOutcome::FrameTooShort;
  const std::uint64_t old_height = height();
  const std::uint64_t new_height = old_height + dy;
  if (new_height > m_max_height || static_cast<std::uint64_t>(frame.width) * new_height > m_max_pixels) {
    return AppendOutcome::Limit;
  }
  // The last rows of the image are the previous frame's; its footer is overwritten by the new rows and the
  // new frame's footer.
  const std::uint64_t keep = std::min<std::uint64_t>({footer, frame.height - dy, old_height});
  const std::size_t row = 4ULL * frame.width;
  // The kept footer rows are overwritten in place and the new rows copied on at the end: the room is reserved,
  // so nothing moves, and no new row is zero-filled first only to be overwritten.
  const auto source = frame.pixels.begin() + static_cast<std::ptrdiff_t>(row * (frame.height - dy - keep));
  std::copy_n(source, static_cast<std::ptrdiff_t>(row * keep),
              m_stitched.begin() + static_cast<std::ptrdiff_t>(row * (old_height - keep)));
  m_stitched.insert(m_stitched.end(), source + static_cast<std::ptrdiff_t>(row * keep),
                    source + static_cast<std::ptrdiff_t>(row * (keep + dy)));
  if (m_thumb_width > 0) {
    m_prefix.resize(static_cast<std::size_t>(old_height - keep + 1) * m_thumb_width * 3);
    add_prefix_rows(old_height - keep, new_height);
  }
  m_position = new_height - frame.height;
  m_previous = std::move(frame);
  ++m_frames;
  return AppendOutcome::Accepted;
}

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
  PreviewScratch& s = preview_scratch();
  stitcher.thumbnail_into(s.image);
  return preview_data_url(s.image);
}

}  // namespace varnel
