#pragma once
// What the overlap search measures of two frames: per-row and per-column differences, byte sums of column groups,
// and per-row features of the content columns. Internal to the stitcher's modules.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>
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
// The same for rows compared as patterns (row_features with `level`), whose spread is evened.
constexpr std::uint16_t kLevelBlockDiffers = 28 * kScale;
constexpr int kWideBlocks = 3;
constexpr std::size_t kWrongRows = 2;

// The blocks in which two rows differ by more than kBlockDiffers.
inline int differing_blocks(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t differs = kBlockDiffers) {
#if defined(__SSE2__)
  const auto* pa = reinterpret_cast<const __m128i*>(a);
  const auto* pb = reinterpret_cast<const __m128i*>(b);
  const __m128i limit = _mm_set1_epi16(static_cast<short>(differs));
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
  for (std::size_t i = 0; i < kBlocks; ++i) count += std::abs(int(a[i]) - int(b[i])) > differs ? 1 : 0;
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
  // Which measure this is (a new number each time, never 0) and of which frames' pixels: a comparison that finds
  // its own frames measured last on this thread need not measure them again.
  std::uint64_t serial = 0;
  const std::uint8_t* pixels_a = nullptr;
  const std::uint8_t* pixels_b = nullptr;
};

// The matcher's tables, kept per thread and reused: allocated afresh for every frame, the larger ones come from
// fresh pages whose faults cost more than the comparison itself.
FramePair& pair_scratch();
// Fills `p` from frames a and b of one size (at least width * height * 4 bytes each). The byte sums of a frame
// whose sums are given (`known_a`, `known_b`: groups * height values, row by row) are taken from there.
void measure_pair(const RgbaImage& a, const RgbaImage& b, FramePair& p,
                  const std::vector<std::uint16_t>* known_a = nullptr,
                  const std::vector<std::uint16_t>* known_b = nullptr);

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
// `block_begin` (one more entry than blocks), kept in `storage`.
FeatureTable row_features(const std::vector<std::uint16_t>& sums, std::size_t groups,
                          const std::vector<std::size_t>& block_begin, std::size_t top, std::size_t bottom,
                          const std::vector<std::uint32_t>& columns, std::vector<std::uint16_t>& storage,
                          bool level = false);

// Rows whose features differ from a neighbour's: they pin a shift down.
std::vector<std::uint8_t> informative_rows(const FeatureTable& f, std::size_t rows);

// Whether two rows of pixels (`groups` groups of 8 pixels) differ in more than a few groups, leaving out groups
// [skip0, skip1): more than a caret, a spinner, a moved thumb or colour fringes of anti-aliasing.
bool row_differs(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups, std::size_t skip0,
                 std::size_t skip1);
// The same with no narrow difference borne but in the last `free` groups (a scroll bar's thumb at the right edge,
// which moves whatever the content does): elsewhere one group that differs (another digit of a time) is another row.
bool row_differs_but_at_edge(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups, std::size_t skip0,
                             std::size_t skip1, std::size_t free);
// The column groups of two rows of pixels that differ in a way no second look of the same text explains, leaving out
// groups [skip0, skip1) and the last `free`: those that differ beside an inked group drawn pixel for pixel alike. A
// renderer draws the same text in one look alike to the pixel, and in another look differs at every glyph: a glyph
// that differs next to one that does not is another glyph (a digit of a time) or a caret. When `marks` is given (a
// byte per group), the groups found are set to 1 there and the count is of those not set before; else counting
// stops at the first.
std::size_t groups_differing_beside_alike(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups,
                                          std::size_t skip0, std::size_t skip1, std::size_t free,
                                          std::uint8_t* marks = nullptr);
// The column groups of two rows of pixels whose bytes differ by more than `limit` in all, leaving out groups
// [skip0, skip1); counting may stop as soon as more than `most` are found.
std::size_t groups_over(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups, std::size_t skip0,
                        std::size_t skip1, std::uint32_t limit, std::size_t most);

// Rows y - 2 to y + 2 of an image of `row_bytes` rows, those outside [lo, hi] replaced by the nearest within.
inline std::array<const std::uint8_t*, 5> rows_around(const std::uint8_t* pixels, std::size_t row_bytes, std::size_t y,
                                                      std::size_t lo, std::size_t hi) {
  std::array<const std::uint8_t*, 5> out{};
  for (std::size_t k = 0; k < 5; ++k) {
    const std::size_t r = std::clamp(y + k >= 2 ? y + k - 2 : 0, lo, hi);
    out[k] = pixels + r * row_bytes;
  }
  return out;
}

// Rows y - 2 to y + 2 of an image `height` rows high, the image's first and last row repeated beyond its edges.
inline std::array<const std::uint8_t*, 5> rows_around(const std::uint8_t* pixels, std::size_t row_bytes,
                                                      std::size_t height, std::size_t y) {
  return rows_around(pixels, row_bytes, y, 0, height - 1);
}

// Whether row y of an image `height` rows high has the two rows above and below that a comparison across looks needs.
inline bool rows_inside(std::size_t height, std::size_t y) { return y >= 2 && y + 2 < height; }

// Whether two rows of pixels show different things, however their text is rasterised: each row is taken with the
// two rows above and below (`a` and `b` give rows y - 2 to y + 2, rows_around). Where there are edges, every strong
// edge of one must have an edge within a pixel and a row in the other: greyscale against subpixel anti-aliasing and
// hinting on or off move strokes by a fraction of a pixel and make them fainter or darker, another glyph or line puts
// edges elsewhere. Where the edge's pixel lies well outside the levels of the other's pixels around it (ink the other
// lacks there), the counterpart must also run the same way, across the row or down the column. Where there are none
// (photos, gradients), the luminance blurred over 3 rows and 6 columns must lie within a little of the other's. The
// column groups that differ are counted, leaving out groups [skip0, skip1); the row differs when more than kRowGroups
// do (a caret, a moved thumb). When `marks` is given, it receives a 1 for every group that differs (it must hold
// `groups` bytes).
//
// At an image's edge a stroke that the other look draws a row further out is cut off: `a_whole` and `b_whole` say
// whether each side has its rows around (rows_inside); where one does not, only edges are compared, only that side's
// are looked for in the other, and row_differs_across_looks bears up to kEdgeRowGroups differing groups.
std::size_t groups_differing_across_looks(const std::array<const std::uint8_t*, 5>& a,
                                          const std::array<const std::uint8_t*, 5>& b, std::size_t groups,
                                          std::size_t skip0, std::size_t skip1, std::uint8_t* marks = nullptr,
                                          bool a_whole = true, bool b_whole = true);
bool row_differs_across_looks(const std::array<const std::uint8_t*, 5>& a, const std::array<const std::uint8_t*, 5>& b,
                              std::size_t groups, std::size_t skip0, std::size_t skip1, bool a_whole = true,
                              bool b_whole = true);
// Byte sums of the `groups` groups of 8 pixels of one row of RGBA pixels, into `out`.
void group_sums(const std::uint8_t* row, std::size_t groups, std::uint16_t* out);
// A quick look whether two rows differ, on group sums (group_sums) of each row with the rows above and below
// (`a` and `b` each give the rows above, at and below): blurred over the three rows, a group differs where the two
// differ by more than a share of the local contrast; the rows differ when more than kRowGroups groups do, leaving out
// groups [skip0, skip1), and those `only` (when given, a byte per group) leaves at 0. Lenient: rows it passes may
// still differ; rows it fails do, in any look.
bool group_rows_differ(const std::array<const std::uint16_t*, 3>& a, const std::array<const std::uint16_t*, 3>& b,
                       std::size_t groups, std::size_t skip0, std::size_t skip1, const std::uint8_t* only = nullptr);
// Whether a row whose differing groups are marked in `marks` (groups_differing_across_looks, `differing` of them)
// differs: more than two runs of groups, or a run wider than kRowGroups (a caret and a moved thumb are borne); for
// a row that is not `whole` (rows_inside), more than kEdgeRowGroups groups.
bool marked_row_differs(const std::uint8_t* marks, std::size_t groups, std::size_t differing, bool whole);
// The same, bearing a narrow run in a whole row only in its last `free` groups (row_differs_but_at_edge).
bool marked_row_differs_but_at_edge(const std::uint8_t* marks, std::size_t groups, std::size_t differing, bool whole,
                                    std::size_t free);
// A frame's rows in brief: per row and column group, the group's mean byte value blurred over the rows above and below
// (as group_rows_differ takes it) and the least and greatest of those of the group and its two neighbours. Compared at
// every shift in a fraction of a millisecond, they rule out the shifts between two frames that no comparison of their
// pixels could take: a frame that matches nothing costs that instead of a full search.
// The bytes of one row's signature for rows of `groups` groups: three planes, each padded to 16 bytes.
std::size_t sign_bytes(std::size_t groups);
// The signatures of rows [from, to) of an image `rows` high from its group sums (group_sums, `groups` a row), into
// `out` (sign_bytes(groups) a row, row `from` first).
void row_signs(const std::uint16_t* sums, std::size_t groups, std::size_t rows, std::size_t from, std::size_t to,
               std::uint8_t* out);
// Signatures of an image's rows that lie in up to three runs (a frame's bars around kept rows): row y at
// head + y * bytes below head_end, at foot + y * bytes from foot_begin, else at body + y * bytes.
struct SignRows {
  const std::uint8_t* head = nullptr;
  const std::uint8_t* body = nullptr;
  const std::uint8_t* foot = nullptr;
  std::size_t head_end = 0;
  std::size_t foot_begin = 0;
  std::size_t bytes = 0;
  const std::uint8_t* row(std::size_t y) const {
    return (y < head_end ? head : y < foot_begin ? body : foot) + y * bytes;
  }
};
// Whether the overlap search of `next` against `previous` (both `height` rows of `groups` groups, their signatures
// given) could find more than no match: some shift, 0 included, under which all but a few rows between the bars (rows
// alike at the same place, at most `header` and `footer` when known, and never the last `previous_footer` rows, which
// the previous frame may hold from before a repaint) pass group_rows_differ against the row the shift
// puts them on, but for a box as wide as a spinner (an eighth of the width) and the spot's groups [skip0, skip1). A
// row that fails it differs in any look, so a shift that holds pixel for pixel passes; a false yes costs only the
// full search.
// With `held`, every shift is looked at, not only up to the first that holds: it receives a byte per shift dy from
// -height to height (at dy + height), 0 for a shift ruled out and 1 for one that may hold or was not looked at.
bool shift_possible(const SignRows& previous, const std::uint8_t* next, std::size_t groups, std::size_t height,
                    std::uint32_t header, std::uint32_t footer, std::uint32_t previous_footer, std::size_t skip0,
                    std::size_t skip1, std::vector<std::uint8_t>* held = nullptr);
// The widest run of column groups of a row that may differ (a caret, a moved scroll bar thumb) before the row counts as
// different: a row's every other column with content is evidence.
constexpr std::size_t kRowGroups = 2;
// The same for a row at an image's edge, whose neighbours beyond the edge are unknown.
constexpr std::size_t kEdgeRowGroups = 8;
// The column groups at a row's right edge where a scroll bar's thumb may stand.
constexpr std::size_t kThumbGroups = 2;

}  // namespace varnel::stitch
