#pragma once
// How far the content moved up between two frames of one region of the screen. Pure; any thread.
#include <cstdint>
#include <vector>

#include "src/image/output.h"

namespace varnel {

struct MatchParams {
  std::uint32_t factor = 2;
  std::uint32_t strip = 16;
  double anchors[3] = {0.3, 0.5, 0.7};
  std::uint32_t tolerance = 1;
  float threshold = 12.0F;
  // The fixed header and footer found at earlier steps of the capture (0: none known). Rows of the page that
  // happen to be unchanged next to a bar are not taken for more bar than that.
  std::uint32_t header = 0;
  std::uint32_t footer = 0;
  // Rows at the bottom of the previous frame that may not be the page though no footer is known yet (a footer seen
  // in one frame only): left out of the comparison.
  std::uint32_t previous_footer = 0;
  // Columns [spot_begin, spot_end) hold something that changes in place over the content (a spinner, a progress
  // ring, a caret) seen at earlier steps: they are left out of matching. Empty when none is known.
  std::uint32_t spot_begin = 0;
  std::uint32_t spot_end = 0;
};

// A grey image, one byte per pixel.
struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// How two frames relate.
enum class OverlapKind {
  Found,      // the content moved up by dy rows (0: it did not move)
  NoMatch,    // no shift explains the new frame: it moved farther than the frames overlap, or it changed
  Ambiguous,  // more than one shift explains it about equally well (repeating rows): refusing beats guessing
  Backward,   // the content moved down (scrolled back)
  TooSmall,   // the frames are too small (or of different sizes) to be compared
};

struct Overlap {
  OverlapKind kind = OverlapKind::NoMatch;
  std::uint32_t dy = 0;
  // Rows at the top and at the bottom that stayed in place (a fixed header and footer), when found.
  std::uint32_t header = 0;
  std::uint32_t footer = 0;
  // Rows at the bottom that stayed in place, blank rows above a footer among them (at least `footer`), and the same
  // at the top (at least `header`).
  std::uint32_t still_bottom = 0;
  std::uint32_t still_top = 0;
  // Columns [spot_begin, spot_end) changed in place and were left out (empty when none).
  std::uint32_t spot_begin = 0;
  std::uint32_t spot_end = 0;
  // Where the frames differed in a small box only: columns [seen_begin, seen_end) over the rows of `next` marked in
  // seen_rows (empty when not). Seen when the content stood still but for the box, or when the shift taken held
  // everywhere else. Something may change in place there (a spinner); one sighting does not show that.
  std::uint32_t seen_begin = 0;
  std::uint32_t seen_end = 0;
  std::vector<std::uint8_t> seen_rows = {};
  bool found() const { return kind == OverlapKind::Found; }
};

// What every comparison of one frame measures of it alone (the byte sums of its groups of 8 pixels, row by row),
// kept with the frame so that its later comparisons need not measure it again. Empty: not measured yet.
struct FrameMeasure {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> sums;
  // Set by measure_for_overlap: the thread's measure of this frame against the one it is compared with next.
  std::uint64_t paired = 0;
};

// Luma of k x k blocks (ITU-R 601 weights in thousandths, integer division).
GrayImage gray_downsample(const RgbaImage& frame, std::uint32_t k);

// Measures `next` (into `next_measure`) in the same pass over both frames as find_overlap(previous, next) measures
// them, which then does not measure them again when it comes with these measures before any other comparison on this
// thread: one pass over the new frame instead of two.
void measure_for_overlap(const RgbaImage& previous, FrameMeasure& previous_measure, const RgbaImage& next,
                         FrameMeasure& next_measure);

// The upward shift of `next` against `previous`. Rows and columns that stayed in place (fixed header, footer,
// side bars; at most the header and footer of `params` when it knows them) are left out; every shift that leaves a
// minimum overlap is scored on per-row features of the rest, and one is taken only when its overlap matches row for
// row, holds rows found nowhere else, and every other shift that fits does clearly worse on the rows where the two say
// different things (runs of equal table lines decide nothing); where those features cannot tell the shifts that fit
// apart (the same text in another look, lines alike but for a digit), the pixels of their overlaps may, over a third
// of the frame or more. Identical frames give dy 0; content that moved down
// gives Backward; repeating content Ambiguous; too little content, or no overlap, NoMatch. Of the parameters only the
// header and footer are used.
// A measure given for either frame is that frame's own or empty: an empty one is filled, a filled one spares
// measuring the frame again. Shifts already known not to hold (`ruled_out`: a byte per shift dy from -height to
// height, at dy + height, 0 where ruled out) are not scored; the rest are weighed as always.
Overlap find_overlap(const RgbaImage& previous, const RgbaImage& next, const MatchParams& params = {},
                     FrameMeasure* previous_measure = nullptr, FrameMeasure* next_measure = nullptr,
                     const std::vector<std::uint8_t>* ruled_out = nullptr);

}  // namespace varnel
