#include "src/scroll/frame_overlap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "src/scroll/stitch_features.h"
#include "src/scroll/stitch_shifts.h"

// The overlap search, step by step: the rows and columns that stayed in place are left out, every shift is scored
// on the per-row features of the rest, the shifts that fit about as well as the best are weighed against each
// other, and the one taken is checked pixel for pixel.
namespace varnel {

using namespace stitch;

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

// What shift c explains that shift d does not: B's rows in c's overlap outside d's (at most two runs).
std::array<std::pair<std::size_t, std::size_t>, 2> rows_only_of(std::size_t band, std::int64_t c, std::int64_t d) {
  const auto [c0, c1] = overlap_rows(band, c);
  const auto [d0, d1] = overlap_rows(band, d);
  return {std::pair<std::size_t, std::size_t>{c0, std::max(c0, std::min(c1, d0))},
          std::pair<std::size_t, std::size_t>{std::min(c1, std::max(c0, d1)), c1}};
}

// A shift is taken when its score (mean capped difference per block over the rows that carry content) is at most
// this, and every shift more than kApart rows away scores clearly worse.
constexpr double kAccept = 1.5;
// The same for rows compared as patterns, whose looks may differ more; what they find still holds pixel for pixel.
constexpr double kLevelAccept = 4.0;
// Rows are compared as patterns only when the best shift as they are scored at most this.
constexpr double kLevelTry = 8.0;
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

// Column groups [g0, g1) of a spot in pixels, or none.
struct GroupRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool empty() const { return end <= begin; }
};

// The widest spot that counts as something changing in place (a spinner, a progress ring, a caret): an eighth of
// the width, and at most a quarter of the height.
std::size_t spot_groups_max(std::size_t groups) { return std::max<std::size_t>(2, groups / 8); }

// When everything that changed between the two frames lies in one small box that did not merely move (a short line
// of text on a blank page scrolled by a little), the page did not move: something in it changes in place. The
// box's columns and rows, else an empty run.
struct Still {
  GroupRun run;
  std::size_t first = 0;
  std::size_t last = 0;
};

Still still_but_spot(const FramePair& pair, const RgbaImage& a, const RgbaImage& b) {
  const std::size_t h = a.height;
  const auto row_limit = static_cast<std::uint64_t>(kStaticMean * 4.0 * static_cast<double>(a.width));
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
  // The box's rows of the new frame found in the previous one a little higher or lower: content that moved.
  const std::size_t row = 4ULL * a.width;
  const auto reach = static_cast<std::int64_t>(h / 4);
  for (std::int64_t d = -reach; d <= reach; ++d) {
    if (d == 0) continue;
    std::size_t compared = 0;
    bool same = true;
    for (std::size_t y = first; y <= last && same; ++y) {
      const std::int64_t ya = static_cast<std::int64_t>(y) + d;
      if (ya < 0 || ya >= static_cast<std::int64_t>(h)) continue;
      ++compared;
      // Every group of the box within rounding.
      for (std::size_t g = run.begin; g < run.end && same; ++g) {
        std::uint32_t sum = 0;
        const std::uint8_t* pb = b.pixels.data() + y * row + g * kGroupBytes;
        const std::uint8_t* pa = a.pixels.data() + static_cast<std::size_t>(ya) * row + g * kGroupBytes;
        for (std::size_t i = 0; i < kGroupBytes; ++i) sum += static_cast<std::uint32_t>(std::abs(pb[i] - pa[i]));
        same = sum <= kGroupBytes * 2;
      }
    }
    if (same && compared * 2 > last - first + 1) return {};
  }
  return {run, first, last};
}

// The rows between the fixed header and the fixed footer: [top, bottom).
struct Bars {
  std::size_t top = 0;
  std::size_t bottom = 0;
  std::size_t still_bottom = 0;  // rows unchanged at the bottom, where they hold a footer
  std::size_t still_top = 0;     // rows unchanged at the top, where they hold a header
};

// Rows unchanged at the same place: a fixed header from the top, a fixed footer from the bottom (at most those of
// `params` when it knows them). None when no row changed at all.
std::optional<Bars> fixed_bars(const FramePair& pair, std::size_t h, std::size_t width, const MatchParams& params) {
  const auto row_limit = static_cast<std::uint64_t>(kStaticMean * 4.0 * static_cast<double>(width));
  std::vector<std::uint8_t> still(h);
  for (std::size_t y = 0; y < h; ++y) still[y] = pair.row_diff[y] <= row_limit ? 1 : 0;
  if (std::all_of(still.begin(), still.end(), [](std::uint8_t v) { return v != 0; })) return std::nullopt;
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
  std::size_t still_bottom = 0;
  if (bottom < h) {
    while (still_bottom < h - top && still[h - 1 - still_bottom]) ++still_bottom;
  }
  std::size_t still_top = 0;
  if (top > 0) {
    while (still_top < bottom && still[still_top]) ++still_top;
  }
  if (params.header > 0 && top > params.header) top = params.header;
  if (params.footer > 0 && h - bottom > params.footer) bottom = h - params.footer;
  return Bars{top, bottom, std::max(still_bottom, h - bottom), std::max(still_top, top)};
}

// The column groups that carry the shift over the band's rows, but those of `skip`.
std::vector<std::uint32_t> content_columns(const FramePair& pair, std::size_t band, GroupRun skip) {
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
  return columns;
}

// The band of rows between the bars as both frames' features over the content columns.
struct Band {
  std::size_t top = 0;
  std::size_t rows = 0;
  std::size_t blocks = 0;
  std::size_t min_rows = 0;  // rows that must carry content for a score or a comparison to count
  FeatureTable fa;
  FeatureTable fb;
  std::vector<std::uint8_t> inf_a;
  std::vector<std::uint8_t> inf_b;
  bool level = false;  // features compared as patterns (row_features with `level`)
};

Band band_features(const FramePair& pair, Bars bars, const std::vector<std::uint32_t>& columns, std::size_t min_rows,
                   bool level) {
  const std::size_t blocks = std::min(kBlocks, columns.size());
  std::vector<std::size_t> block_begin(blocks + 1);
  for (std::size_t k = 0; k <= blocks; ++k) block_begin[k] = k * columns.size() / blocks;
  const std::size_t rows = bars.bottom - bars.top;
  Band band{
      bars.top,
      rows,
      blocks,
      min_rows,
      row_features(pair.sums_a, pair.groups, block_begin, bars.top, bars.bottom, columns, feature_scratch(0), level),
      row_features(pair.sums_b, pair.groups, block_begin, bars.top, bars.bottom, columns, feature_scratch(1), level),
      {},
      {},
      level};
  band.inf_a = informative_rows(band.fa, rows);
  band.inf_b = informative_rows(band.fb, rows);
  return band;
}

// The score of every shift that leaves enough overlap, both ways: shift i - reach at index i. Coarse (every
// kCoarseStep-th row) but for the likeliest ones and their neighbours, which are scored on every row.
struct ShiftScores {
  std::int64_t reach = 0;
  std::vector<double> scores;
  // A coarse score not yet finished holds a lower bound (above every score that could have been nominated with it).
  std::vector<PartialWindow> coarse;
  std::vector<std::uint8_t> fine;
  // Shifts known not to hold: never scored, so never the best or a rival.
  std::vector<std::uint8_t> skip;
  std::size_t best = 0;  // the best once the likeliest are scored on every row
  std::size_t count() const { return scores.size(); }
  std::int64_t shift(std::size_t i) const { return static_cast<std::int64_t>(i) - reach; }
};

// Finishes the coarse score of shift i (a fine score is left as it is).
void finish_coarse(ShiftScores& s, const Band& band, std::size_t i) {
  PartialWindow& w = s.coarse[i];
  if (w.done) return;
  const auto [y0, y1] = overlap_rows(band.rows, s.shift(i));
  s.scores[i] = window_score_until(band.fa, band.fb, band.inf_a, band.inf_b, y0, y1, s.shift(i), kCoarseStep,
                                   band.blocks, band.min_rows, std::numeric_limits<double>::infinity(), w);
}

// Whether a shift scoring `score` fits about as well as the best, which scores `best`: a rival.
bool rivals_best(double score, double best) { return score < best + kMargin || score < best * kRatio; }

// Every score that may make a rival finished: what the rivals are weighed on. An unfinished score is a lower bound
// of the shift's score; a shift whose bound is no rival is none.
void finish_scores(ShiftScores& s, const Band& band) {
  const double best = s.scores[s.best];
  for (std::size_t i = 0; i < s.count(); ++i) {
    if (rivals_best(s.scores[i], best)) finish_coarse(s, band, i);
  }
}

// Scores shift i on every row, once.
void refine(ShiftScores& s, const Band& band, std::size_t i) {
  if (s.fine[i] || s.skip[i]) return;
  s.fine[i] = 1;
  s.coarse[i].done = true;
  s.scores[i] =
      shift_score(band.fa, band.fb, band.inf_a, band.inf_b, band.rows, s.shift(i), 1, band.blocks, band.min_rows);
}

// Scores shifts i - 2 to i + 2 on every row.
void refine_around(ShiftScores& s, const Band& band, std::size_t i) {
  for (std::size_t n = i >= 2 ? i - 2 : 0; n <= std::min(s.count() - 1, i + 2); ++n) refine(s, band, n);
}

// Every shift with enough overlap, both ways, on every kCoarseStep-th row; then the likeliest ones (and the rows
// around the best) on every row. None when no shift has rows enough that carry content.
std::optional<ShiftScores> score_shifts(const Band& band, std::size_t min_overlap,
                                        const std::vector<std::uint8_t>* ruled_out, std::size_t h) {
  ShiftScores s;
  s.reach = static_cast<std::int64_t>(band.rows - min_overlap);
  const std::size_t count = static_cast<std::size_t>(2 * s.reach + 1);
  s.scores.resize(count);
  s.coarse.assign(count, PartialWindow{});
  s.skip.assign(count, 0);
  if (ruled_out != nullptr && ruled_out->size() == 2 * h + 1) {
    for (std::size_t i = 0; i < count; ++i) {
      s.skip[i] = (*ruled_out)[static_cast<std::size_t>(s.shift(i) + static_cast<std::int64_t>(h))] == 0 ? 1 : 0;
    }
  }
  const std::size_t nominated = std::min(kNominated, count);
  // A shift is scored only as far as needed to know it will not be nominated: the partial sort below keeps the
  // best `nominated` seen so far, in index order, and takes a new one only when it scores below the worst of them.
  std::vector<double> kept;
  for (std::size_t i = 0; i < count; ++i) {
    if (s.skip[i]) {
      s.scores[i] = std::numeric_limits<double>::infinity();
      s.coarse[i].done = true;
      continue;
    }
    const double bound = kept.size() < nominated ? std::numeric_limits<double>::infinity() : kept.front();
    const auto [y0, y1] = overlap_rows(band.rows, s.shift(i));
    s.scores[i] = window_score_until(band.fa, band.fb, band.inf_a, band.inf_b, y0, y1, s.shift(i), kCoarseStep,
                                     band.blocks, band.min_rows, bound, s.coarse[i]);
    if (!s.coarse[i].done) continue;
    if (kept.size() < nominated) {
      kept.push_back(s.scores[i]);
      std::push_heap(kept.begin(), kept.end());
    } else if (s.scores[i] < kept.front()) {
      std::pop_heap(kept.begin(), kept.end());
      kept.back() = s.scores[i];
      std::push_heap(kept.begin(), kept.end());
    }
  }
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(nominated), order.end(),
                    [&](std::size_t x, std::size_t y) { return s.scores[x] < s.scores[y]; });
  if (!std::isfinite(s.scores[order[0]])) return std::nullopt;
  s.fine.assign(count, 0);
  for (std::size_t j = 0; j < nominated; ++j) refine_around(s, band, order[j]);
  // The best is the lowest score: an unfinished one whose bound is not above the lowest finished one may be it.
  for (bool again = true; again;) {
    again = false;
    double low = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < count; ++i) {
      if (s.coarse[i].done) low = std::min(low, s.scores[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (s.coarse[i].done || s.scores[i] > low) continue;
      finish_coarse(s, band, i);
      again = true;
    }
  }
  for (std::size_t i = 1; i < count; ++i) {
    if (s.scores[i] < s.scores[s.best]) s.best = i;
  }
  return s;
}

// Where the pixels at a shift disagree: the column groups and the rows of the new frame.
struct Disagreement {
  GroupRun groups;
  std::vector<std::uint8_t> rows;  // per row of the frame: 1 where it disagrees
  std::size_t count = 0;           // rows that disagree
};

// Where shift dy does not fit, whether what keeps it from fitting lies in a small box (something over the content
// that changes in place): its columns and the rows of the new frame it covers, into `seen`; else `seen` is left.
void residual_sighting(const FramePair& pair, const Band& band, const std::vector<std::uint32_t>& columns,
                       std::int64_t dy, std::size_t h, Disagreement& seen) {
  const std::size_t top = band.top;
  const auto [y0, y1] = overlap_rows(band.rows, dy);
  std::vector<std::uint64_t> res(pair.groups, 0);
  const auto row_pair = [&](std::size_t y) {
    return std::pair<const std::uint16_t*, const std::uint16_t*>{
        pair.sums_b.data() + (top + y) * pair.groups,
        pair.sums_a.data() + (top + static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy)) * pair.groups};
  };
  for (std::size_t y = y0; y < y1; ++y) {
    const auto [rb, ra] = row_pair(y);
    for (const std::uint32_t g : columns) res[g] += static_cast<std::uint64_t>(std::abs(int(rb[g]) - int(ra[g])));
  }
  const std::uint64_t limit = static_cast<std::uint64_t>(y1 - y0) * 8;
  // The runs of columns that do not fit; narrow ones (a scroll bar's thumb, a caret) are borne by the pixel check
  // anyway and are left out.
  GroupRun run{pair.groups, 0};
  for (std::size_t g = 0; g < pair.groups;) {
    if (res[g] <= limit) {
      ++g;
      continue;
    }
    std::size_t end = g;
    while (end < pair.groups && res[end] > limit) ++end;
    if (end - g > kNarrowGroups) {
      run.begin = std::min(run.begin, g);
      run.end = std::max(run.end, end);
    }
    g = end;
  }
  if (run.empty() || run.end - run.begin > spot_groups_max(pair.groups)) return;
  std::vector<std::uint8_t> rows(h, 0);
  std::size_t count = 0;
  for (std::size_t y = y0; y < y1; ++y) {
    const auto [rb, ra] = row_pair(y);
    for (std::size_t g = run.begin; g < run.end; ++g) {
      if (static_cast<std::size_t>(std::abs(int(rb[g]) - int(ra[g]))) <= 12 * kGroupBytes) continue;
      rows[top + y] = 1;
      ++count;
      break;
    }
  }
  if (count == 0 || count > h / 4) return;
  seen.groups = run;
  seen.rows = std::move(rows);
  seen.count = count;
}

// The rivals: distinct shifts (kApart or more apart) that fit about as well as the best, best first. None when
// there are more than kMaxRivals: the content repeats too much to say.
std::optional<std::vector<std::size_t>> rival_shifts(const ShiftScores& s) {
  const std::vector<double>& scores = s.scores;
  const std::size_t best = s.best;
  const std::size_t count = s.count();
  const auto rival = [&](double score) { return rivals_best(score, scores[best]); };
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
    if (rivals.size() == kMaxRivals) return std::nullopt;
    rivals.push_back(i);
  }
  return rivals;
}

// A rival at the best of its neighbouring shifts.
struct Fit {
  std::int64_t dy = 0;
  bool own = false;  // its overlap fits nowhere else
};

// The rivals whose overlap matches row for row. One whose overlap also fits elsewhere is explained by repeating
// rows and is not evidence of its own. In a table with runs of equal lines every shift by whole lines whose overlap
// holds only such lines fits perfectly: those make up most rivals, and each is told apart cheaply by its overlap
// fitting at another rival's shift.
std::vector<Fit> judge_rivals(const Band& band, ShiftScores& s, const std::vector<std::size_t>& rivals) {
  const FeatureTable& fa = band.fa;
  const FeatureTable& fb = band.fb;
  const std::size_t count = s.count();
  std::vector<Fit> fits;
  for (const std::size_t r : rivals) {
    refine_around(s, band, r);
    std::size_t local = r;
    for (std::size_t n = r >= 2 ? r - 2 : 0; n <= std::min(count - 1, r + 2); ++n) {
      if (s.scores[n] < s.scores[local]) local = n;
    }
    // A best shift at the end of the range may only be the nearest to one beyond it (the content moved a
    // little farther than the frames overlap, over smooth colour or repeating rows): it is not taken.
    if (s.scores[local] > (band.level ? kLevelAccept : kAccept) || local < 2 || local + 2 >= count) continue;
    const std::int64_t dy = s.shift(local);
    if (std::any_of(fits.begin(), fits.end(), [&](const Fit& f) { return f.dy == dy; })) continue;
    const auto [y0, y1] = overlap_rows(band.rows, dy);
    if (!matches_throughout(fa, fb, y0, y1, dy, band.level ? kLevelBlockDiffers : kBlockDiffers)) continue;
    // Another rival's shift that fits this overlap as well: the test of fits_elsewhere on fewer shifts.
    bool repeated = false;
    for (const std::size_t q : rivals) {
      const std::int64_t d = s.shift(q);
      if (std::llabs(d - dy) < kApart || d < -static_cast<std::int64_t>(y0) ||
          d > static_cast<std::int64_t>(band.rows - y1)) {
        continue;
      }
      const Versus v = versus(fa, fb, y0, y1, dy, d, kCoarseStep, band.blocks);
      if (!first_wins(v.at_c, v.at_d, v.rows, band.min_rows)) {
        repeated = true;
        break;
      }
    }
    if (!repeated) repeated = fits_elsewhere(fa, fb, band.rows, dy, band.blocks, band.min_rows);
    fits.push_back({dy, !repeated});
  }
  return fits;
}

// The shift taken: of the fits whose overlap is their own, the one that wins against every other fit on the rows
// where the two say different things. None when none does; `several` when more than one does.
struct Winner {
  std::optional<std::int64_t> dy;
  bool several = false;
};

Winner winning_shift(const Band& band, std::vector<Fit> fits) {
  const FeatureTable& fa = band.fa;
  const FeatureTable& fb = band.fb;
  const std::size_t blocks = band.blocks;
  const std::size_t min_rows = band.min_rows;
  // The rows B shares with A under both shifts, where the two are compared.
  const auto shared = [&](std::int64_t c, std::int64_t d) {
    const auto [c0, c1] = overlap_rows(band.rows, c);
    const auto [d0, d1] = overlap_rows(band.rows, d);
    return std::pair<std::size_t, std::size_t>{std::max(c0, d0), std::max(std::max(c0, d0), std::min(c1, d1))};
  };
  const auto only = [&](std::int64_t c, std::int64_t d) { return rows_only_of(band.rows, c, d); };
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
    const bool yes = distinctive(fa, fb, band.rows, r0, r1, c, blocks, min_rows);
    known.push_back({r0, r1, yes});
    return yes;
  };
  // Rivals nearest in overlap first: the rows a candidate explains alone then grow from one to the next.
  std::sort(fits.begin(), fits.end(), [](const Fit& x, const Fit& y) { return std::llabs(x.dy) < std::llabs(y.dy); });
  Winner winner;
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
    if (winner.dy) return Winner{std::nullopt, true};
    winner.dy = c.dy;
  }
  return winner;
}

// Whether any column group of two rows of pixels differs by more than rounding and anti-aliasing fringes (12 a byte
// on average), groups [skip0, skip1) left out. Unlike row_differs it bears no narrow difference: in a column that
// carries content one other digit is a different line.
bool any_group_differs(const std::uint8_t* a, const std::uint8_t* b, std::size_t groups, std::size_t skip0,
                       std::size_t skip1) {
  constexpr std::uint32_t kDiffers = 12 * kGroupBytes;
  return groups_over(a, b, groups, skip0, skip1, kDiffers, 0) > 0;
}

// Rows of the new frame against rows of the previous one, pixel for pixel but for the way text is rasterised and a
// caret or a moved thumb in a few column groups.
class RowCheck {
 public:
  RowCheck(const RgbaImage& a, const RgbaImage& b, const FramePair& pair, const Band& band, GroupRun skip,
           const std::vector<std::uint32_t>& columns)
      : m_a(a), m_b(b), m_pair(pair), m_band(band), m_skip(skip), m_content(pair.groups, 0), m_marks(pair.groups) {
    // Only columns that changed in place (a caret, a moved thumb: left out of the content columns) may differ in a
    // whole row; in a content column one differing group (another digit of a time or a count) refuses the row.
    for (const std::uint32_t g : columns) m_content[g] = 1;
    // A scroll bar's thumb at the right edge moves whatever the content does, even where lines of content reach it.
    for (std::size_t g = pair.groups > kNarrowGroups ? pair.groups - kNarrowGroups : 0; g < pair.groups; ++g) {
      m_content[g] = 0;
    }
  }

  struct Verdict {
    std::size_t differing = 0;  // column groups that differ beyond the looks
    bool refuses = false;       // and that is more than a caret or a thumb
  };

  // The band's row y of the new frame against row y + dy of the previous one; the groups that differ are marked in
  // `marks` (pair.groups bytes) when any do.
  Verdict check(std::size_t y, std::int64_t dy, std::uint8_t* marks) const {
    const std::size_t top = m_band.top;
    const std::size_t row = 4ULL * m_a.width;
    const std::size_t ya = static_cast<std::size_t>(static_cast<std::int64_t>(top + y) + dy);
    const std::size_t yb = top + y;
    const std::uint8_t* pb = m_b.pixels.data();
    const std::uint8_t* pa = m_a.pixels.data();
    const std::size_t groups = m_pair.groups;
    // Next to a fixed bar the rows around differ on one side (the bar stood still, the content moved): there only
    // what differs over more than a caret's width counts.
    const bool inner = rows_inside(m_band.rows, static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy)) &&
                       rows_inside(m_band.rows, y);
    if (inner ? !any_group_differs(pb + yb * row, pa + ya * row, groups, m_skip.begin, m_skip.end)
              : !row_differs(pb + yb * row, pa + ya * row, groups, m_skip.begin, m_skip.end)) {
      return {};
    }
    const bool a_whole = rows_inside(m_a.height, ya);
    const bool b_whole = rows_inside(m_b.height, yb);
    std::size_t differing =
        groups_differing_across_looks(rows_around(pa, row, m_a.height, ya), rows_around(pb, row, m_b.height, yb),
                                      groups, m_skip.begin, m_skip.end, marks, a_whole, b_whole);
    if (inner) {
      differing += groups_differing_beside_alike(pb + yb * row, pa + ya * row, groups, m_skip.begin, m_skip.end,
                                                 kNarrowGroups, marks);
    }
    if (differing == 0) return {};
    const bool whole = a_whole && b_whole;
    bool refuses = false;
    for (std::size_t g = 0; g < groups && whole && inner && !refuses; ++g) refuses = marks[g] != 0 && m_content[g] != 0;
    return {differing, refuses || marked_row_differs(marks, groups, differing, whole)};
  }

  bool refuses(std::size_t y, std::int64_t dy) { return check(y, dy, m_marks.data()).refuses; }

  // A glance at the group sums of rows away from the band's edges: rows it tells apart (group_rows_differ on the
  // content columns) nearly always differ beyond the looks, but not always: it only says where to look first.
  bool glance(std::size_t y, std::int64_t dy) const {
    const std::size_t ya = static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy);
    if (!rows_inside(m_band.rows, y) || !rows_inside(m_band.rows, ya)) return false;
    const std::size_t groups = m_pair.groups;
    const auto around = [&](const std::vector<std::uint16_t>& sums, std::size_t r) {
      const std::uint16_t* p = sums.data() + (m_band.top + r) * groups;
      return std::array<const std::uint16_t*, 3>{p - groups, p, p + groups};
    };
    return group_rows_differ(around(m_pair.sums_a, ya), around(m_pair.sums_b, y), groups, m_skip.begin, m_skip.end,
                             m_content.data());
  }

 private:
  const RgbaImage& m_a;
  const RgbaImage& m_b;
  const FramePair& m_pair;
  const Band& m_band;
  GroupRun m_skip;
  std::vector<std::uint8_t> m_content;
  std::vector<std::uint8_t> m_marks;
};

// Everything the two frames share at shift dy agrees (RowCheck): the features stand for blocks of a row and could hide
// a line that differs. When they do not agree and `seen` is given, it receives where they disagree, as long as that
// could be something changing in place (a narrow box of columns, at most a quarter of the rows); else it stays empty.
bool pixels_agree(const RgbaImage& a, const RgbaImage& b, const FramePair& pair, const Band& band, std::int64_t dy,
                  GroupRun skip, const std::vector<std::uint32_t>& columns, Disagreement* seen) {
  RowCheck check(a, b, pair, band, skip, columns);
  const auto [y0, y1] = overlap_rows(band.rows, dy);
  // Per row of the new frame that disagrees, the groups that do (kept only when a sighting is wanted).
  std::vector<std::uint8_t> marks;
  std::vector<std::size_t> rows;
  std::vector<std::size_t> hits(pair.groups, 0);
  bool agree = true;
  for (std::size_t y = y0; y < y1; ++y) {
    if (seen == nullptr) {
      if (check.refuses(y, dy)) return false;
      continue;
    }
    marks.resize((rows.size() + 1) * pair.groups);
    std::uint8_t* m = marks.data() + rows.size() * pair.groups;
    const RowCheck::Verdict v = check.check(y, dy, m);
    if (v.differing == 0) continue;
    agree = agree && !v.refuses;
    rows.push_back(band.top + y);
    for (std::size_t g = 0; g < pair.groups; ++g) hits[g] += m[g];
    // Taller than anything that changes in place: no spot, and no need to look further.
    if (!agree && rows.size() > a.height / 4) return false;
  }
  if (agree || seen == nullptr) return agree;
  // The runs of groups that disagree; narrow ones (a thumb, a caret) are borne anyway and left out.
  GroupRun run{pair.groups, 0};
  for (std::size_t g = 0; g < pair.groups;) {
    if (hits[g] == 0) {
      ++g;
      continue;
    }
    std::size_t end = g;
    while (end < pair.groups && hits[end] > 0) ++end;
    if (end - g > kNarrowGroups) {
      run.begin = std::min(run.begin, g);
      run.end = std::max(run.end, end);
    }
    g = end;
  }
  if (run.empty() || run.end - run.begin > spot_groups_max(pair.groups)) return false;
  seen->groups = run;
  seen->rows.assign(a.height, 0);
  seen->count = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint8_t* m = marks.data() + i * pair.groups;
    if (std::any_of(m + run.begin, m + run.end, [](std::uint8_t v) { return v != 0; })) {
      seen->rows[rows[i]] = 1;
      ++seen->count;
    }
  }
  return false;
}

// Where the features cannot tell the shifts that fit apart (lines alike but for a few digits, the same text in another
// look), the pixels can. Of all shifts that score as well as a shift may, told apart from each other, those whose
// overlap holds pixel for pixel (RowCheck) are weighed: one whose overlap is also found at another place of either
// frame is explained by repeating rows and proves nothing; the shift taken is the one whose overlap is found nowhere
// else, at every other place failing on a row that differs beyond what the looks differ by. None when no shift, or
// more than one, is shown that way.
std::optional<std::int64_t> pixel_winner(const RgbaImage& a, const RgbaImage& b, const FramePair& pair,
                                         const Band& band, ShiftScores& s, GroupRun skip,
                                         const std::vector<std::uint32_t>& columns) {
  // More shifts that score as well as a shift may than this: the rows repeat too much to say.
  constexpr std::size_t kMaxShifts = 96;
  const double accept = band.level ? kLevelAccept : kAccept;
  const std::size_t count = s.count();
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < count; ++i) {
    // An unfinished score is a lower bound: above the accepted, the shift is not among them.
    if (s.scores[i] > accept) continue;
    finish_coarse(s, band, i);
    if (s.scores[i] <= accept) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return s.scores[x] < s.scores[y]; });
  // Each at the best of its neighbours, kApart or more from one another.
  struct Shift {
    std::int64_t dy;
    bool at_end;  // at the end of the range: it may be the nearest to a shift beyond it, so it is never taken
  };
  std::vector<Shift> shifts;
  const auto near = [&](std::int64_t at) {
    return std::any_of(shifts.begin(), shifts.end(), [&](const Shift& o) { return std::llabs(o.dy - at) < kApart; });
  };
  for (const std::size_t i : order) {
    if (near(s.shift(i))) continue;
    refine_around(s, band, i);
    std::size_t local = i;
    for (std::size_t n = i >= 2 ? i - 2 : 0; n <= std::min(count - 1, i + 2); ++n) {
      if (s.scores[n] < s.scores[local]) local = n;
    }
    if (near(s.shift(local))) continue;
    if (shifts.size() == kMaxShifts) return std::nullopt;
    shifts.push_back({s.shift(local), local < 2 || local + 2 >= count});
  }
  RowCheck check(a, b, pair, band, skip, columns);
  const std::size_t groups = pair.groups;
  const std::size_t top = band.top;
  const auto row_of = [](std::size_t y, std::int64_t d) {
    return static_cast<std::size_t>(static_cast<std::int64_t>(y) + d);
  };
  // Whether any of B's rows [r0, r1) that `look` points at refuses at shift d: first those whose group sums already
  // differ (a wrong shift is found out at one of them), then the others.
  const auto any_refuses = [&](std::size_t r0, std::size_t r1, std::int64_t d, const auto& look) {
    for (std::size_t y = r0; y < r1; ++y) {
      if (look(y) && check.glance(y, d) && check.refuses(y, d)) return true;
    }
    for (std::size_t y = r0; y < r1; ++y) {
      if (look(y) && !check.glance(y, d) && check.refuses(y, d)) return true;
    }
    return false;
  };
  const auto every = [](std::size_t) { return true; };
  const auto holds = [&](std::int64_t dy) {
    const auto [y0, y1] = overlap_rows(band.rows, dy);
    return !any_refuses(y0, y1, dy, every);
  };
  // Whether the overlap of shift c, which holds, is found at another place: B's rows at another shift of A, or A's
  // rows at another shift of B. Only rows that differ from those at c need a look there: the others hold alike.
  // Whether two rows of one frame's band are alike, as far as their group sums tell.
  const auto same = [&](const std::vector<std::uint16_t>& sums, std::size_t y0, std::size_t y1) {
    const auto at = [&](std::size_t y) { return sums.begin() + static_cast<std::ptrdiff_t>((top + y) * groups); };
    return std::equal(at(y0), at(y0 + 1), at(y1));
  };
  const auto found_elsewhere = [&](std::int64_t c) {
    const auto [c0, c1] = overlap_rows(band.rows, c);
    for (std::int64_t d = -static_cast<std::int64_t>(c0); d <= static_cast<std::int64_t>(band.rows - c1); ++d) {
      if (std::llabs(d - c) < kApart) continue;
      const bool failed =
          any_refuses(c0, c1, d, [&](std::size_t y) { return !same(pair.sums_a, row_of(y, c), row_of(y, d)); });
      if (!failed) return true;
    }
    // A's rows [c0 + c, c1 + c) against B's [c0 + c - e, c1 + c - e): B's row x - c holds A's row x.
    const std::size_t a0 = row_of(c0, c);
    const std::size_t a1 = row_of(c1, c);
    for (std::int64_t e = static_cast<std::int64_t>(a1) - static_cast<std::int64_t>(band.rows);
         e <= static_cast<std::int64_t>(a0); ++e) {
      if (std::llabs(e - c) < kApart) continue;
      // B's row y = x - e stands for A's row x, which B's row x - c = y + e - c holds.
      const bool failed = any_refuses(row_of(a0, -e), row_of(a1, -e), e,
                                      [&](std::size_t y) { return !same(pair.sums_b, row_of(y, e - c), y); });
      if (!failed) return true;
    }
    return false;
  };
  std::vector<Shift> held;
  for (const Shift& shift : shifts) {
    if (holds(shift.dy)) held.push_back(shift);
  }
  // Whether B's rows [r0, r1), which hold at shift c, tell c from every other shift that keeps them inside A: there
  // they fail. Too few rows, or none such shift, tell nothing. Answers are kept per shift: more rows than a run that
  // tells, tell; fewer than one that does not, do not.
  struct Known {
    std::int64_t c;
    std::size_t r0, r1;
    bool yes;
  };
  std::vector<Known> known;
  const auto tells = [&](std::int64_t c, std::pair<std::size_t, std::size_t> rows) {
    const auto [r0, r1] = rows;
    for (const Known& k : known) {
      if (k.c == c && k.yes && r0 <= k.r0 && k.r1 <= r1) return true;
      if (k.c == c && !k.yes && k.r0 <= r0 && r1 <= k.r1) return false;
    }
    bool yes = r1 >= r0 + band.min_rows;
    bool compared = false;
    for (std::int64_t d = -static_cast<std::int64_t>(r0); yes && d <= static_cast<std::int64_t>(band.rows - r1); ++d) {
      if (std::llabs(d - c) < kApart) continue;
      compared = true;
      yes = any_refuses(r0, r1, d, [&](std::size_t y) { return !same(pair.sums_a, row_of(y, c), row_of(y, d)); });
    }
    yes = yes && compared;
    known.push_back({c, r0, r1, yes});
    return yes;
  };
  const auto only = [&](std::int64_t c, std::int64_t d) { return rows_only_of(band.rows, c, d); };
  // Of the shifts that hold, the one taken has an overlap of its own, and against every other explains rows of its
  // own that the other does not, while what the other explains alone is not its own: equal lines explained further
  // down, or blank space, prove nothing.
  std::optional<std::int64_t> winner;
  // A short overlap may be one of many alike on the page (a chat's repeated message) that the two frames show once
  // each: the pixels decide it only when its rows are the page's own, nearly none of them shown again anywhere else
  // in either frame (a photo's), as a repeated message's rows are. Over a third of the frame they always may.
  // A spot and a scroll bar's thumb are left out: they neither make rows alike nor tell them apart.
  const std::size_t counted = groups > kNarrowGroups ? groups - kNarrowGroups : groups;
  const auto in_rows = [&](std::size_t g) { return g < counted && (g < skip.begin || g >= skip.end); };
  const auto rows_unrepeated = [&](std::int64_t c) {
    const auto [c0, c1] = overlap_rows(band.rows, c);
    const auto row_hash = [&](const std::vector<std::uint16_t>& sums, std::size_t y) {
      std::uint64_t hash = 1469598103934665603ULL;
      const std::uint16_t* r = sums.data() + (top + y) * groups;
      for (std::size_t g = 0; g < groups; ++g) {
        if (in_rows(g)) hash = (hash ^ r[g]) * 1099511628211ULL;
      }
      return hash;
    };
    std::vector<std::uint64_t> others;
    others.reserve(2 * band.rows);
    for (std::size_t y = 0; y < band.rows; ++y) {
      const bool in_b = y >= c0 && y < c1;
      const bool in_a = y >= row_of(c0, c) && y < row_of(c1, c);
      if (!in_b) others.push_back(row_hash(pair.sums_b, y));
      if (!in_a) others.push_back(row_hash(pair.sums_a, y));
    }
    std::sort(others.begin(), others.end());
    std::size_t content = 0;
    std::size_t twins = 0;
    for (std::size_t y = c0; y < c1; ++y) {
      const std::uint16_t* r = pair.sums_b.data() + (top + y) * groups;
      int lo = 0xFFFF;
      int hi = 0;
      for (std::size_t g = 0; g < groups; ++g) {
        if (!in_rows(g)) continue;
        lo = std::min<int>(lo, r[g]);
        hi = std::max<int>(hi, r[g]);
      }
      // A row carries content where its groups differ by more than 8 levels a byte on average.
      if (hi <= lo || hi - lo <= 8 * static_cast<int>(kGroupBytes)) continue;
      ++content;
      if (std::binary_search(others.begin(), others.end(), row_hash(pair.sums_b, y))) ++twins;
    }
    return content >= band.min_rows && twins * 4 <= content;
  };
  for (const Shift& c : held) {
    if (c.at_end || found_elsewhere(c.dy)) continue;
    if (static_cast<std::size_t>(std::llabs(c.dy)) * 3 > band.rows * 2 && !rows_unrepeated(c.dy)) continue;
    bool wins = true;
    for (const Shift& r : held) {
      if (r.dy == c.dy) continue;
      const auto mine = only(c.dy, r.dy);
      const auto theirs = only(r.dy, c.dy);
      const bool own_rows = tells(c.dy, mine[0]) || tells(c.dy, mine[1]);
      wins = own_rows && !tells(r.dy, theirs[0]) && !tells(r.dy, theirs[1]);
      if (!wins) break;
    }
    if (!wins) continue;
    if (winner) return std::nullopt;
    winner = c.dy;
  }
  if (!winner) return std::nullopt;
  // The pixel check bears a stroke a row off; of the shifts around the one taken that hold as well, the one whose
  // overlap differs least (over the group sums) is where the content stands.
  std::int64_t best = *winner;
  std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
  for (std::int64_t d = *winner - (kApart - 1); d <= *winner + (kApart - 1); ++d) {
    if (d < -s.reach || d > s.reach || (d != *winner && !holds(d))) continue;
    const auto [y0, y1] = overlap_rows(band.rows, d);
    std::uint64_t sum = 0;
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint16_t* rb = pair.sums_b.data() + (top + y) * groups;
      const std::uint16_t* ra = pair.sums_a.data() + (top + row_of(y, d)) * groups;
      for (const std::uint32_t g : columns) sum += static_cast<std::uint64_t>(std::abs(int(rb[g]) - int(ra[g])));
    }
    // Per row of the overlap, so that a shorter overlap is not favoured for its fewer rows.
    const std::uint64_t per_row = sum * 1024 / std::max<std::size_t>(1, y1 - y0);
    if (per_row < least) {
      least = per_row;
      best = d;
    }
  }
  return best;
}

// The overlap of a and b as measured in `pair`, the column groups of `skip` left out. Where the shift taken does not
// hold pixel for pixel, `seen` (when given) receives where it does not, when that could be a spot.
Overlap match_pair(const RgbaImage& a, const RgbaImage& b, const MatchParams& params, const FramePair& pair,
                   GroupRun skip, Disagreement* seen, bool level = false, double* scored = nullptr,
                   const std::vector<std::uint8_t>* ruled_out = nullptr) {
  const std::size_t h = a.height;
  std::optional<Bars> bars = fixed_bars(pair, h, a.width, params);
  if (!bars) return {OverlapKind::Found, 0};
  // The footer reported is the one these frames show; rows of the previous frame that may not be the page are left
  // out of the band besides.
  const std::size_t footer = h - bars->bottom;
  if (params.previous_footer > 0) {
    bars->bottom = std::max(bars->top, std::min(bars->bottom, h - std::min<std::size_t>(params.previous_footer, h)));
  }
  const auto top = static_cast<std::uint32_t>(bars->top);
  const std::size_t band_rows = bars->bottom - bars->top;
  const std::size_t min_overlap = std::max<std::size_t>(16, band_rows / 16);
  const std::size_t min_rows = std::max<std::size_t>(6, h / 100);
  // Only a few rows changed, too few to hold an overlap: a caret, a spinner or a sliver of moved content.
  // Saying "unchanged" keeps the previous frame, which the next frame is compared with again.
  if (band_rows < 2 * min_overlap) return {OverlapKind::Found, 0, top, 0};
  const std::vector<std::uint32_t> columns = content_columns(pair, band_rows, skip);
  if (columns.empty()) return {OverlapKind::Found, 0, top, 0};
  const Band band = band_features(pair, *bars, columns, min_rows, level);

  std::optional<ShiftScores> scores = score_shifts(band, min_overlap, ruled_out, h);
  if (!scores) return {OverlapKind::NoMatch, 0};
  const double best = scores->scores[scores->best];
  if (scored != nullptr) *scored = best;
  // Where the best shift does not hold, what keeps it from holding may lie in a small box: a sighting of a spot.
  const auto note_residual = [&] {
    if (seen != nullptr && std::isfinite(best)) {
      residual_sighting(pair, band, columns, scores->shift(scores->best), h, *seen);
    }
  };
  if (!std::isfinite(best) || best > (level ? kLevelAccept : kAccept)) {
    note_residual();
    return {OverlapKind::NoMatch, 0};
  }
  finish_scores(*scores, band);
  const std::optional<std::vector<std::size_t>> rivals = rival_shifts(*scores);
  Winner winner;
  if (rivals) winner = winning_shift(band, judge_rivals(band, *scores, *rivals));
  // The features leave more than one shift, or none: the pixels may still show one.
  const std::optional<std::int64_t> shown =
      winner.dy ? std::nullopt : pixel_winner(a, b, pair, band, *scores, skip, columns);
  if (!shown && (!rivals || winner.several)) return {OverlapKind::Ambiguous, 0};
  if (!winner.dy && !shown) {
    note_residual();
    return {OverlapKind::Ambiguous, 0};
  }
  const std::int64_t dy = shown ? *shown : *winner.dy;
  if (!shown && !pixels_agree(a, b, pair, band, dy, skip, columns, seen)) return {OverlapKind::NoMatch, 0};
  if (dy < 0) return {OverlapKind::Backward, static_cast<std::uint32_t>(-dy)};
  Overlap found{OverlapKind::Found, static_cast<std::uint32_t>(dy), top, static_cast<std::uint32_t>(footer)};
  found.still_bottom = static_cast<std::uint32_t>(bars->still_bottom);
  found.still_top = static_cast<std::uint32_t>(bars->still_top);
  return found;
}

}  // namespace

namespace {

bool measured(const FrameMeasure* m, const RgbaImage& f) {
  return m != nullptr && m->width == f.width && m->height == f.height;
}

bool comparable(const RgbaImage& a, const RgbaImage& b) {
  const std::size_t need = 4ULL * a.width * a.height;
  return a.width == b.width && a.height == b.height && a.width >= 16 && a.height >= 64 && a.pixels.size() >= need &&
         b.pixels.size() >= need;
}

void keep_sums(FrameMeasure* m, const RgbaImage& f, const std::vector<std::uint16_t>& sums) {
  if (m == nullptr) return;
  m->width = f.width;
  m->height = f.height;
  m->sums.assign(sums.begin(), sums.end());
}

}  // namespace

void measure_for_overlap(const RgbaImage& previous, FrameMeasure& previous_measure, const RgbaImage& next,
                         FrameMeasure& next_measure) {
  if (!comparable(previous, next) || measured(&next_measure, next)) return;
  FramePair& pair = pair_scratch();
  const bool known_a = measured(&previous_measure, previous);
  measure_pair(previous, next, pair, known_a ? &previous_measure.sums : nullptr, nullptr);
  if (!known_a) keep_sums(&previous_measure, previous, pair.sums_a);
  keep_sums(&next_measure, next, pair.sums_b);
  next_measure.paired = pair.serial;
}

Overlap find_overlap(const RgbaImage& previous, const RgbaImage& next, const MatchParams& params,
                     FrameMeasure* previous_measure, FrameMeasure* next_measure,
                     const std::vector<std::uint8_t>* ruled_out) {
  const RgbaImage& a = previous;
  const RgbaImage& b = next;
  if (!comparable(a, b)) return {OverlapKind::TooSmall, 0};
  FramePair& pair = pair_scratch();
  const bool known_a = measured(previous_measure, a);
  const bool known_b = measured(next_measure, b);
  // Measured already by measure_for_overlap, and nothing else since on this thread.
  const bool paired = known_a && known_b && next_measure->paired != 0 && next_measure->paired == pair.serial &&
                      pair.pixels_a == a.pixels.data() && pair.pixels_b == b.pixels.data() &&
                      pair.sums_a == previous_measure->sums;
  if (!paired) {
    measure_pair(a, b, pair, known_a ? &previous_measure->sums : nullptr, known_b ? &next_measure->sums : nullptr);
    if (!known_a) keep_sums(previous_measure, a, pair.sums_a);
    if (!known_b) keep_sums(next_measure, b, pair.sums_b);
  }
  GroupRun known;
  if (params.spot_end > params.spot_begin) {
    known.begin = std::min<std::size_t>(pair.groups, params.spot_begin * 4ULL / kGroupBytes);
    known.end = std::min<std::size_t>(pair.groups, (params.spot_end * 4ULL + kGroupBytes - 1) / kGroupBytes);
  }
  const auto in_pixels = [](std::size_t groups) { return static_cast<std::uint32_t>(groups * kGroupBytes / 4); };
  const auto with_known = [&](Overlap o) {
    if (!known.empty()) {
      o.spot_begin = in_pixels(known.begin);
      o.spot_end = in_pixels(known.end);
    }
    return o;
  };
  const auto with_sighting = [&](Overlap o, GroupRun run, std::vector<std::uint8_t> rows) {
    o.seen_begin = in_pixels(run.begin);
    o.seen_end = in_pixels(run.end);
    o.seen_rows = std::move(rows);
    return o;
  };
  if (const Still still = still_but_spot(pair, a, b); !still.run.empty()) {
    std::vector<std::uint8_t> rows(a.height, 0);
    std::fill(rows.begin() + static_cast<std::ptrdiff_t>(still.first),
              rows.begin() + static_cast<std::ptrdiff_t>(still.last + 1), 1);
    return with_sighting(with_known({OverlapKind::Found, 0}), still.run, std::move(rows));
  }
  // Rows compared as patterns, each row's mean taken out and its spread evened: the same text in another look
  // (anti-aliasing, hinting) scores far off as it is. What is found that way still has to hold pixel for pixel.
  double first_best = std::numeric_limits<double>::infinity();
  Disagreement seen;
  const Overlap first = match_pair(a, b, params, pair, known, &seen, false, &first_best, ruled_out);
  if (first.kind != OverlapKind::NoMatch && first.kind != OverlapKind::Ambiguous) return with_known(first);
  // What kept the shift from holding lay in a small box: something may change in place there. The stitcher learns
  // it as a spot only once several frames show it at the same place.
  const auto refused = [&](Overlap o) {
    return seen.groups.empty() ? o : with_sighting(o, seen.groups, std::move(seen.rows));
  };
  // Far off as it is (a view from elsewhere on the page, not the same rows in another look): not tried again.
  if (!(first_best <= kLevelTry)) return refused(first);
  const Overlap o = match_pair(a, b, params, pair, known, nullptr, true, nullptr, ruled_out);
  return o.kind == OverlapKind::NoMatch || o.kind == OverlapKind::Ambiguous ? refused(first) : with_known(o);
}

}  // namespace varnel
