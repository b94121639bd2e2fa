#pragma once
// How far the content moved up between two frames of one region of the screen. Pure; any thread.
#include <cstdint>
#include <vector>

#include "src/image/output.h"
#include "src/scroll/stitch_features.h"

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

// Something over the content that changed in place (a spinner, a progress ring, a caret) as one comparison saw
// it: its box on the screen, and how it was seen. A sighting alone proves nothing (a line that differs between
// two places of a page looks the same); the stitcher leaves a spot out only once frames have shown it in the same
// place several times.
struct SpotSighting {
  std::uint32_t x0 = 0, x1 = 0;  // columns
  std::uint32_t y0 = 0, y1 = 0;  // rows of the new frame
  bool still = false;            // the frames were the same but for the box
  std::int64_t dy = 0;           // else: the shift whose overlap held everywhere but there
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

struct Overlap {
  OverlapKind kind = OverlapKind::NoMatch;
  std::uint32_t dy = 0;
  // Rows at the top and at the bottom that stayed in place (a fixed header and footer), when found.
  std::uint32_t header = 0;
  std::uint32_t footer = 0;
  SpotSighting sighting;
  // Per 4-pixel unit of a row: whether it carries the content that moved (1), or stayed in place or is a spot (0).
  std::vector<std::uint8_t> units;
  bool found() const { return kind == OverlapKind::Found; }
};

// Luma of k x k blocks (ITU-R 601 weights in thousandths, integer division).
GrayImage gray_downsample(const RgbaImage& frame, std::uint32_t k);

// The upward shift of `next` against `previous`. Rows and columns that stayed in place (fixed header, footer,
// side bars; at most the header and footer of `params` when it knows them) are left out; every shift that leaves a
// minimum overlap is scored on per-row features of the rest, and one is taken only when its overlap matches row for
// row, holds rows found nowhere else, and every other shift that fits does clearly worse on the rows where the two say
// different things (runs of equal table lines decide nothing). Identical frames give dy 0; content that moved down
// gives Backward; repeating content Ambiguous; too little content, or no overlap, NoMatch. The shift taken holds on
// every unit of the content, compared so that anti-aliasing and hinting do not count (stitch_features.h). Of the
// parameters only the header, footer and spot are used.
Overlap find_overlap(const RgbaImage& previous, const RgbaImage& next, const MatchParams& params = {});
// The same with both frames' unit rows (stitch::unit_rows) made by the caller, who keeps them for frames it compares
// again.
Overlap find_overlap(const RgbaImage& previous, const stitch::UnitRows& previous_units, const RgbaImage& next,
                     const stitch::UnitRows& next_units, const MatchParams& params);

}  // namespace varnel
