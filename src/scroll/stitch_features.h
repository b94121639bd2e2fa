#pragma once
// What the overlap search measures of two frames: per-row and per-column differences, byte sums of column groups,
// and per-row features of the content columns. Internal to the stitcher's modules.
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "src/image/output.h"

namespace varnel::stitch {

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
// The same for rows compared as patterns (row_features with `level`), whose looks may differ more.
constexpr std::uint16_t kLevelBlockDiffers = 28 * kScale;
constexpr int kWideBlocks = 3;
constexpr std::size_t kWrongRows = 2;

// The blocks in which two rows differ by more than `by`.
inline int differing_blocks(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t by = kBlockDiffers) {
#if defined(__SSE2__)
  const auto* pa = reinterpret_cast<const __m128i*>(a);
  const auto* pb = reinterpret_cast<const __m128i*>(b);
  const __m128i limit = _mm_set1_epi16(static_cast<short>(by));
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
  for (std::size_t i = 0; i < kBlocks; ++i) count += std::abs(int(a[i]) - int(b[i])) > by ? 1 : 0;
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

// The matcher's tables, kept per thread and reused: allocated afresh for every frame, the larger ones come from
// fresh pages whose faults cost more than the comparison itself.
FramePair& pair_scratch();
// Fills `p` from frames a and b of one size (at least width * height * 4 bytes each).
void measure_pair(const RgbaImage& a, const RgbaImage& b, FramePair& p);

// Per-row features of one frame over the content groups, rows [top, bottom): kBlocks values a row (16-byte
// aligned), each the mean byte value of a block times kScale.
struct FeatureTable {
  std::vector<std::uint16_t>& storage;  // per-thread scratch
  const std::uint16_t* rows = nullptr;
  const std::uint16_t* row(std::size_t y) const { return rows + y * kBlocks; }
};

// Per-thread storage for the tables of the two frames (0 and 1).
std::vector<std::uint16_t>& feature_scratch(int which);

// The features of rows [top, bottom) from one frame's group sums, over `columns` cut into the blocks that start at
// `block_begin` (one more entry than blocks), kept in `storage`. With `level`, each row's deviations from its mean
// are scaled to one spread and its mean counts a quarter: text drawn in another look (heavier or lighter strokes)
// then gives the same features.
FeatureTable row_features(const std::vector<std::uint16_t>& sums, std::size_t groups,
                          const std::vector<std::size_t>& block_begin, std::size_t top, std::size_t bottom,
                          const std::vector<std::uint32_t>& columns, std::vector<std::uint16_t>& storage,
                          bool level = false);

// Rows whose features differ from a neighbour's: they pin a shift down.
std::vector<std::uint8_t> informative_rows(const FeatureTable& f, std::size_t rows);

// Rows as sums of 4-pixel units: the colour bytes of each unit added up, and per row how far its units spread
// around their mean (its contrast). Two looks of the same text (greyscale against subpixel anti-aliasing, hinting on
// and off) make strokes thinner or darker and move them by a fraction of a pixel; compared on these units, with
// the rows above and below as the allowed range and the difference measured against the row's own contrast, they
// agree, while another line of text does not.
constexpr std::size_t kUnitPixels = 4;
//
// Sums alone cannot tell two glyphs of the same weight apart ("2" and "3"), so each row also keeps its edges: pixels
// whose colour steps far from the pixel to their left (strong) and, dilated by a pixel either way, those where it
// steps at all. Every strong edge of one row must have some edge within a pixel in the other (the rows above and
// below included): strokes drawn a fraction of a pixel off, softer or thicker pass, a glyph of its own does not.
struct UnitRows {
  std::size_t units = 0;
  std::size_t rows = 0;
  std::size_t words = 0;                // 64-pixel words of a row's ink masks
  std::vector<std::uint16_t> sums;      // rows x units
  std::vector<std::uint32_t> contrast;  // per row: the sum of |unit - mean of the row|
  std::vector<std::uint64_t> strong;    // rows x words: strong edges
  std::vector<std::uint64_t> weak;      // rows x words: any edge, dilated by a pixel left and right
  const std::uint16_t* row(std::size_t y) const { return sums.data() + y * units; }
};

// The pixels of the units a unit mask keeps, as bits of 64-pixel words.
std::vector<std::uint64_t> mask_bits(const std::vector<std::uint8_t>& units_mask, std::size_t words);

// The unit rows of `rows` rows of RGBA pixels `width` wide, appended to `out` (whose units must match).
void add_unit_rows(const std::uint8_t* pixels, std::size_t width, std::size_t rows, UnitRows& out);
// The unit rows of a whole frame into `out`, reusing its storage.
void unit_rows(const RgbaImage& frame, UnitRows& out);

// Whether row yb of `b` and row ya of `a` show different content on the units where `mask` is not zero (`bits`: the
// same as mask_bits): the edges of each must lie within a pixel of the other's; and each unit
// of one row must lie within the range of the other's unit over the row and its neighbours, and what lies outside,
// summed over the row, must stay within a share of the rows' contrast. Rows without contrast (blank, flat colour)
// differ when they are not of one colour.
bool unit_rows_differ(const UnitRows& a, std::size_t ya, const UnitRows& b, std::size_t yb, const std::uint8_t* mask,
                      const std::uint64_t* bits);

// Whether two rows of pixels (`groups` groups of 8 pixels) differ in more than a few groups pixel for pixel,
// leaving out groups [skip0, skip1): the strict comparison, for frames of one capture drawn alike.
bool row_differs(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups, std::size_t skip0,
                 std::size_t skip1);

// Whether a row carries content (contrast enough to tell it from others).
bool unit_row_has_content(const UnitRows& u, std::size_t y);

}  // namespace varnel::stitch
