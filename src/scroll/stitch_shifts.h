#pragma once
// How well a shift of the content explains the new frame, on the per-row features of both frames: scores, row by
// row matches, and whether one shift is told apart from another. Internal to the stitcher's modules.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "src/scroll/stitch_features.h"

namespace varnel::stitch {

// A shift is taken when its score (mean capped difference per block over the rows that carry content) is at
// most kAccept, and every shift more than kApart rows away scores clearly worse.
constexpr double kMargin = 0.5;
constexpr double kRatio = 2.5;
constexpr std::int64_t kApart = 3;

// The score of B's band rows [y0, y1) against A's rows [y0 + dy, y1 + dy), every `step`-th row: the mean capped
// difference per block over the rows that carry content. Infinite when fewer than `min_rows` rows carry content.
double window_score(const FeatureTable& fa, const FeatureTable& fb, const std::vector<std::uint8_t>& inf_a,
                    const std::vector<std::uint8_t>& inf_b, std::size_t y0, std::size_t y1, std::int64_t dy,
                    std::size_t step, std::size_t blocks, std::size_t min_rows);

// window_score computed in pieces: as far as needed to know that the score exceeds a bound, or to the end. A shift
// that is clearly worse than those already kept costs a part of its rows; it can be finished later.
struct PartialWindow {
  bool started = false;
  bool done = false;
  std::size_t next = 0;  // the next row of B to add
  std::size_t rows = 0;  // rows that carry content (all counted at the start)
  std::uint64_t sum = 0;
};

// Goes on with `w` for B's band rows [y0, y1) at shift dy. Returns the exact window_score once every row is added
// (`w.done`), else a lower bound of it that is above `bound`.
double window_score_until(const FeatureTable& fa, const FeatureTable& fb, const std::vector<std::uint8_t>& inf_a,
                          const std::vector<std::uint8_t>& inf_b, std::size_t y0, std::size_t y1, std::int64_t dy,
                          std::size_t step, std::size_t blocks, std::size_t min_rows, double bound, PartialWindow& w);

// The rows of B that overlap A when the content moved by dy.
std::pair<std::size_t, std::size_t> overlap_rows(std::size_t band, std::int64_t dy);

// window_score over the whole overlap of shift dy.
double shift_score(const FeatureTable& fa, const FeatureTable& fb, const std::vector<std::uint8_t>& inf_a,
                   const std::vector<std::uint8_t>& inf_b, std::size_t band, std::int64_t dy, std::size_t step,
                   std::size_t blocks, std::size_t min_rows);

// Whether B's rows [y0, y1) match A's rows y + dy row for row, but for a couple of rows.
bool matches_throughout(const FeatureTable& fa, const FeatureTable& fb, std::size_t y0, std::size_t y1, std::int64_t dy,
                        std::uint16_t differs = kBlockDiffers);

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
              std::int64_t d, std::size_t step, std::size_t blocks);

// Whether the rows where two shifts differ are enough to tell them apart, and the first fits them clearly better.
bool first_wins(double first, double second, std::size_t rows, std::size_t min_rows);

// Whether the overlap of shift dy fits somewhere else as well: B's overlap rows against every other window of A,
// and A's against every other window of B. Rows that repeat (a table of equal rows, a chat of equal avatars)
// match elsewhere too, and then the overlap proves nothing.
bool fits_elsewhere(const FeatureTable& fa, const FeatureTable& fb, std::size_t band, std::int64_t dy,
                    std::size_t blocks, std::size_t min_rows);

// Whether B's rows [r0, r1) at shift c tell c from every other shift that keeps them inside A: wherever another
// shift points at different rows of A, it fits clearly worse. Rows of equal lines or blank space do not.
bool distinctive(const FeatureTable& fa, const FeatureTable& fb, std::size_t band, std::size_t r0, std::size_t r1,
                 std::int64_t c, std::size_t blocks, std::size_t min_rows);

}  // namespace varnel::stitch
