#include "src/scroll/stitcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "src/image/output.h"
#include "src/scroll/scroll_state.h"
#include "src/scroll/stitch_features.h"

namespace varnel {
namespace {

// A tall page to scroll through.
struct Page {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  void set(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  }
};

Page blank(std::uint32_t w, std::uint32_t h, std::uint8_t v = 255) {
  Page p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, v)};
  for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
  return p;
}

// Lines of "words": dark boxes with a random glyph texture, like rendered text at the given scale.
void draw_text(Page& p, std::uint32_t top, std::uint32_t bottom, std::uint32_t scale, std::uint32_t line_gap,
               std::uint32_t indent_max, unsigned seed) {
  std::mt19937 rng(seed);
  const std::uint32_t glyph_h = 11 * scale;
  const std::uint32_t line_h = glyph_h + line_gap * scale;
  for (std::uint32_t y0 = top; y0 + glyph_h < bottom; y0 += line_h) {
    std::uint32_t x = 8 * scale + (indent_max ? rng() % (indent_max + 1) : 0) * 8 * scale;
    const std::uint32_t end = p.width - 8 * scale - rng() % (p.width / 3);
    while (x < end) {
      const std::uint32_t word = (2 + rng() % 8) * 6 * scale;
      for (std::uint32_t gx = x; gx < std::min(end, x + word); gx += 6 * scale) {
        // A glyph of stems and bars, like a sans-serif letter: short ones to the x-height, some with
        // ascenders.
        const std::uint32_t pattern = rng();
        const std::uint32_t glyph_top = (pattern & 64U) ? 0 : 4 * scale;
        for (std::uint32_t cy = glyph_top; cy < glyph_h; ++cy) {
          for (std::uint32_t cx = 0; cx < 5 * scale; ++cx) {
            const std::uint32_t col = cx / scale;
            const std::uint32_t row = cy / scale;
            const bool stem =
                ((pattern & 1U) && col == 0) || ((pattern & 2U) && col == 4) || ((pattern & 4U) && col == 2);
            const bool bar = ((pattern & 8U) && row == glyph_top / scale) || ((pattern & 16U) && row == 7) ||
                             ((pattern & 32U) && row == 10);
            if (stem || bar) p.set(gx + cx, y0 + cy, 20, 20, 30);
          }
        }
      }
      x += word + 6 * scale;
    }
  }
}

Page text_page(std::uint32_t w, std::uint32_t h, std::uint32_t scale, std::uint32_t gap, unsigned seed,
               std::uint32_t indent = 0) {
  Page p = blank(w, h);
  draw_text(p, 0, h, scale, gap, indent, seed);
  return p;
}

Page photo_page(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Page p = blank(w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> f(0.005, 0.05);
  const double a = f(rng), b = f(rng), c = f(rng), d = f(rng);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double v = 128 + 50 * std::sin(a * x + b * y) + 40 * std::cos(c * x * 0.7 - d * y * 1.3) +
                       20 * std::sin(0.013 * x * y / 40.0);
      const auto clampc = [](double q) { return static_cast<std::uint8_t>(std::clamp(q, 0.0, 255.0)); };
      p.set(x, y, clampc(v + noise(rng)), clampc(v * 0.8 + noise(rng)), clampc(255 - v + noise(rng)));
    }
  }
  return p;
}

Page periodic_page(std::uint32_t w, std::uint32_t h, std::uint32_t period) {
  Page p = blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t phase = y % period;
    for (std::uint32_t x = 0; x < w; ++x) {
      if (phase < period / 3) p.set(x, y, 40, 60, 90);
      if (phase == period / 2 && x % 40 < 30) p.set(x, y, 200, 30, 30);
    }
  }
  return p;
}

// Text only in a few bands; the rest is white.
Page sparse_page(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Page p = blank(w, h);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 40; y + 40 < h; y += 140 + rng() % 120) draw_text(p, y, y + 30, 1, 6, 0, rng());
  return p;
}

// A table of 24-row lines with a rule under each; runs of 4 to `longest` equal lines ("pending") between lines of
// their own, as in a listing with placeholder rows.
Page table_page(std::uint32_t w, std::uint32_t h, unsigned seed, std::uint32_t longest = 12) {
  Page p = blank(w, h);
  std::mt19937 rng(seed);
  std::uint32_t run = 0;
  bool after_run = false;
  for (std::uint32_t y0 = 0; y0 + 24 <= h; y0 += 24) {
    // A run follows a line of its own, never another run.
    if (run == 0 && !after_run && rng() % 3 == 0) run = 4 + rng() % (longest - 3);
    after_run = run > 0;
    const unsigned line = run > 0 ? 1U : static_cast<unsigned>(rng());
    if (run > 0) --run;
    draw_text(p, y0 + 6, y0 + 18, 1, 13, 0, line);
    for (std::uint32_t x = 0; x < w; ++x) p.set(x, y0 + 23, 210, 210, 215);
  }
  return p;
}

RgbaImage frame_at(const Page& p, std::uint32_t offset, std::uint32_t height, std::uint32_t header = 0) {
  RgbaImage f;
  f.width = p.width;
  f.height = height;
  const std::size_t row = 4ULL * p.width;
  f.pixels.assign(p.rgba.begin() + static_cast<std::ptrdiff_t>(row * offset),
                  p.rgba.begin() + static_cast<std::ptrdiff_t>(row * (offset + height)));
  // A sticky header: the page's first rows stay at the top of every frame.
  std::copy(p.rgba.begin(), p.rgba.begin() + static_cast<std::ptrdiff_t>(row * header), f.pixels.begin());
  return f;
}

void add_noise(RgbaImage& f, unsigned seed) {
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    const int v = f.pixels[i] + static_cast<int>(rng() % 3) - 1;
    f.pixels[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  }
}

struct Tally {
  int exact = 0;
  int missed = 0;
  int wrong = 0;
};

struct ScrollCase {
  std::string name;
  Page page;
  std::uint32_t viewport = 0;
  std::vector<int> deltas;  // successive movements of the content (negative: scrolled back)
  std::uint32_t header = 0;
  bool noise = false;
  bool unknowable = false;  // repeating content: any found shift counts as wrong unless it is the true one
};

// Runs one case through find_overlap and the stitcher; a found shift is checked against the true movement.
Tally run_case(const ScrollCase& c, bool* stitched_exact) {
  Tally t;
  std::int64_t offset = 0;
  RgbaImage prev = frame_at(c.page, 0, c.viewport, c.header);
  Stitcher stitcher(prev, StitchConfig{});
  std::int64_t appended_to = 0;  // page offset of the previous accepted frame
  bool contiguous = true;
  unsigned seed = 1;
  for (const int delta : c.deltas) {
    offset = std::clamp<std::int64_t>(offset + delta, 0, c.page.height - c.viewport);
    RgbaImage next = frame_at(c.page, static_cast<std::uint32_t>(offset), c.viewport, c.header);
    if (c.noise) add_noise(next, ++seed);
    const std::int64_t truth = offset - appended_to;
    const Overlap o = find_overlap(stitcher.previous(), next);
    const bool should_find = truth > 0 && truth < c.viewport - c.header - 40;
    if (o.found() && o.dy > 0) {
      if (static_cast<std::int64_t>(o.dy) == truth) {
        ++t.exact;
        (void)stitcher.append_rows(next, o.dy);
        appended_to = offset;
      } else {
        ++t.wrong;
        contiguous = false;
      }
    } else if (o.found() && o.dy == 0) {
      if (truth == 0)
        ++t.exact;
      else
        ++t.missed;  // nothing appended: a miss at worst
    } else if (should_find) {
      ++t.missed;
    } else {
      ++t.exact;  // correctly refused: no overlap, backward, or nothing moved
    }
  }
  if (stitched_exact != nullptr) {
    *stitched_exact = false;
    if (contiguous && c.header == 0 && !c.noise) {
      const std::size_t bytes = 4ULL * c.page.width * (appended_to + c.viewport);
      *stitched_exact = stitcher.stitched().size() == bytes &&
                        std::equal(stitcher.stitched().begin(), stitcher.stitched().end(), c.page.rgba.begin());
    }
  }
  return t;
}

std::vector<int> wheel(int notch, int count) { return std::vector<int>(static_cast<std::size_t>(count), notch); }

std::vector<ScrollCase> cases() {
  std::vector<ScrollCase> out;
  out.push_back({"dense_text_scale1", text_page(640, 3000, 1, 5, 7), 400, wheel(57, 30)});
  out.push_back({"dense_text_scale1_even", text_page(640, 3000, 1, 5, 8), 400, wheel(60, 30)});
  out.push_back({"dense_text_scale2", text_page(800, 5000, 2, 5, 9), 600, wheel(113, 30)});
  out.push_back({"code", text_page(640, 3000, 1, 4, 10, 4), 400, {1, 2, 3, 40, 41, 77, 100, 9, 15, 33}});
  out.push_back({"sparse_text", sparse_page(640, 4000, 11), 500, wheel(61, 40)});
  out.push_back({"photo", photo_page(480, 2400, 12), 360, wheel(45, 30)});
  out.push_back({"noise_1px", text_page(640, 3000, 1, 5, 13), 400, wheel(57, 30), 0, true});
  out.push_back({"sticky_header", text_page(640, 3000, 1, 5, 14), 420, wheel(50, 30), 60});
  out.push_back({"flicks_beyond_window", text_page(640, 6000, 1, 5, 15), 400, {60, 450, 60, 900, 30}});
  out.push_back({"backward", text_page(640, 3000, 1, 5, 16), 400, {80, 80, -60, -20, 40, 120, -100, 200}});
  out.push_back({"blank", blank(640, 3000), 400, wheel(60, 10)});
  // Every overlap holds a line of its own; many shifts by whole lines fit the equal lines as well.
  out.push_back({"table_equal_rows", table_page(640, 3000, 17), 400, {54, 54, 17, 30, 54, 3,  80, 54, 54, 24, 48, 54,
                                                                      54, 54, 96, 54, 54, 10, 54, 54, 54, 54, 54, 54}});
  // Runs longer than most of the view: an overlap of equal lines with a line or two of its own, where a shift
  // by whole lines plus the odd row fits all the equal lines and only those few tell it from the true one.
  out.push_back({"table_long_runs",
                 table_page(640, 6000, 21, 30),
                 700,
                 {121, 121, 49,  121, 97,  121, 25,  121, 121, 73,  121, 145, 121, 121, 1,
                  121, 121, 169, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121},
                 0,
                 false,
                 true});
  out.push_back({"periodic_24", periodic_page(640, 3000, 24), 400, wheel(60, 20), 0, false, true});
  out.push_back({"periodic_6", periodic_page(640, 3000, 6), 400, wheel(50, 20), 0, false, true});
  return out;
}

TEST(Stitcher, AccuracyPerContentClassHasNoFalseMatch) {
  std::printf("%-22s %6s %6s %6s\n", "class", "exact", "missed", "false");
  for (const ScrollCase& c : cases()) {
    bool stitched_exact = false;
    const Tally t = run_case(c, &stitched_exact);
    std::printf("%-22s %6d %6d %6d\n", c.name.c_str(), t.exact, t.missed, t.wrong);
    EXPECT_EQ(t.wrong, 0) << c.name;
    if (!c.unknowable && c.name != "blank" && c.name != "sparse_text") {
      EXPECT_EQ(t.missed, 0) << c.name;
    }
  }
}

TEST(Stitcher, CleanScrollsStitchToThePageBytes) {
  for (const ScrollCase& c : cases()) {
    if (c.unknowable || c.noise || c.header != 0 || c.name == "blank" || c.name == "sparse_text" ||
        c.name == "backward" || c.name == "flicks_beyond_window") {
      continue;
    }
    bool exact = false;
    (void)run_case(c, &exact);
    EXPECT_TRUE(exact) << c.name;
  }
}

TEST(Stitcher, SyntheticSourceStitchesToItsImage) {
  SyntheticSource source;
  Result<RgbaImage> first = source.grab();
  ASSERT_TRUE(first.has_value());
  Stitcher stitcher(std::move(*first), StitchConfig{});
  int no_progress = 0;
  for (int step = 0; step < 26; ++step) {
    source.advance();
    Result<RgbaImage> frame = source.grab();
    ASSERT_TRUE(frame.has_value());
    const Overlap o = find_overlap(stitcher.previous(), *frame);
    ASSERT_TRUE(o.found()) << step;
    if (o.dy == 0) {
      ++no_progress;
      continue;
    }
    EXPECT_EQ(stitcher.append_rows(std::move(*frame), o.dy), AppendOutcome::Accepted);
  }
  EXPECT_EQ(no_progress, 4);
  EXPECT_EQ(stitcher.frames(), 23U);
  EXPECT_EQ(stitcher.height(), 1600U);
  EXPECT_EQ(stitcher.stitched(), source.image().pixels);
}

TEST(Stitcher, SmallOrMismatchedFramesAreNotCompared) {
  const Page p = text_page(100, 400, 1, 5, 3);
  const RgbaImage tall = frame_at(p, 0, 120);
  Page narrow = text_page(14, 400, 1, 5, 3);
  EXPECT_EQ(find_overlap(frame_at(narrow, 0, 200), frame_at(narrow, 10, 200)).kind, OverlapKind::TooSmall);
  EXPECT_EQ(find_overlap(frame_at(p, 0, 62), frame_at(p, 4, 62)).kind, OverlapKind::TooSmall);
  EXPECT_EQ(find_overlap(tall, frame_at(p, 0, 100)).kind, OverlapKind::TooSmall);
}

TEST(Stitcher, IdenticalAndUniformFramesAreFoundUnmoved) {
  const Page p = text_page(320, 800, 1, 5, 4);
  const Overlap same = find_overlap(frame_at(p, 100, 300), frame_at(p, 100, 300));
  EXPECT_TRUE(same.found());
  EXPECT_EQ(same.dy, 0U);
  const Page b = blank(320, 800, 90);
  const Overlap flat = find_overlap(frame_at(b, 0, 300), frame_at(b, 50, 300));
  EXPECT_TRUE(flat.found());
  EXPECT_EQ(flat.dy, 0U);
}

// A short line of text alone on a blank page, scrolled by a little, moved: it is not something changing in place,
// and the shift is found.
TEST(Stitcher, ShortTextOnABlankPageMovesAndIsNoSpot) {
  Page p = blank(640, 1200);
  draw_text(p, 500, 515, 1, 4, 0, 3);
  for (std::uint32_t y = 500; y < 515; ++y) {
    for (std::uint32_t x = 180; x < 640; ++x) p.set(x, y, 255, 255, 255);  // a few words only
  }
  const Overlap o = find_overlap(frame_at(p, 200, 560), frame_at(p, 230, 560));
  EXPECT_NE(o.kind == OverlapKind::Found && o.dy == 0, true);
  EXPECT_EQ(o.seen_end, o.seen_begin);
  Stitcher s(frame_at(p, 200, 560), StitchConfig{});
  for (int i = 0; i < 4; ++i) (void)s.place(frame_at(p, 230 + 30 * i, 560));
  EXPECT_EQ(s.match_params().spot_end, s.match_params().spot_begin);
}

// A frame that jumped far from the last placed one onto rows that match the kept image there is not placed on
// that alone, nor is a blank frame placed anywhere: nothing shows where it stands.
TEST(Stitcher, AJumpOrABlankFrameWaitsForEvidence) {
  const Page p = text_page(640, 4000, 1, 6, 11);
  Stitcher s(frame_at(p, 0, 500), StitchConfig{});
  for (std::uint32_t at = 200; at <= 1600; at += 200)
    ASSERT_EQ(s.place(frame_at(p, at, 500)).kind, Placement::Appended);
  // Back to rows kept long ago, in one jump: the first frame waits, the next one that follows from it is placed.
  EXPECT_EQ(s.place(frame_at(p, 400, 500)).kind, Placement::Lost);
  EXPECT_EQ(s.place(frame_at(p, 380, 500)).kind, Placement::Inside);
  EXPECT_EQ(s.position(), 380U);
  const Page white = blank(640, 600);
  Stitcher b(frame_at(p, 0, 500), StitchConfig{});
  EXPECT_NE(b.place(frame_at(white, 0, 500)).kind, Placement::Inside);
  EXPECT_NE(b.place(frame_at(white, 0, 500)).kind, Placement::Appended);
}

// A view that stays where a jump took it is ruled out where it was before only while the image stands as it was: once
// rows are appended that it follows from, the same view is placed.
TEST(Stitcher, AStillLostViewIsComparedAgainOnceTheImageChanged) {
  const Page p = text_page(640, 4000, 1, 6, 17);
  Stitcher s(frame_at(p, 0, 500), StitchConfig{});
  for (std::uint32_t at = 200; at <= 1000; at += 200)
    ASSERT_EQ(s.place(frame_at(p, at, 500)).kind, Placement::Appended);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.place(frame_at(p, 2600, 500)).kind, Placement::Lost) << i;
  ASSERT_EQ(s.append_rows(frame_at(p, 2300, 500), 500), AppendOutcome::Accepted);
  const PlaceResult placed = s.place(frame_at(p, 2600, 500));
  EXPECT_EQ(placed.kind, Placement::Appended);
  EXPECT_EQ(placed.dy, 300U);
}

// After a jump past the image's end, a view that creeps back a few rows a look is placed soon after it comes within
// reach of the kept rows, at its own row, though the places it was ruled out at are not all compared at every look.
TEST(Stitcher, AViewCreepingBackAfterAJumpIsPlacedSoonAtItsRow) {
  const Page p = text_page(640, 6000, 1, 6, 23);
  Stitcher s(frame_at(p, 0, 500), StitchConfig{});
  for (std::uint32_t at = 200; at <= 2400; at += 200)
    ASSERT_EQ(s.place(frame_at(p, at, 500)).kind, Placement::Appended);
  const std::uint64_t kept = s.height();
  std::optional<std::uint32_t> placed_at;
  for (std::uint32_t at = 3400; at + 400 > kept && !placed_at; at -= 7) {
    const PlaceResult r = s.place(frame_at(p, at, 500));
    if (r.kind == Placement::Lost) continue;
    ASSERT_EQ(r.kind, Placement::Appended) << at;
    placed_at = at;
  }
  ASSERT_TRUE(placed_at);
  // Found while it shares fewer than a fifth of its rows with the image.
  EXPECT_LT(kept - *placed_at, 100U);
  ASSERT_EQ(s.height(), *placed_at + 500ULL);
  EXPECT_TRUE(std::equal(s.stitched().begin(), s.stitched().end(), p.rgba.begin()));
}

// A short overlap whose rows agree but for one glyph (the other digit of a time in a chat of equal messages) is
// another place of the page: it is not placed, at 1x and 2x, in a frame from the same look. The same overlap
// without the changed glyph is.
TEST(Stitcher, AShortOverlapThatDiffersInOneGlyphIsNotPlaced) {
  for (const std::uint32_t scale : {1U, 2U}) {
    const std::uint32_t h = 400 * scale;
    const std::uint32_t step = h - 60 * scale;
    const Page p = text_page(640 * scale, 3 * h, scale, 6, 23);
    Page q = p;
    // One glyph cell of a line within the overlap drawn otherwise: a stem and a bar more, 5 x 11 (logical) pixels.
    const std::uint32_t line = (step + 17 * scale) / (17 * scale) * (17 * scale);
    for (std::uint32_t y = line + 4 * scale; y < line + 11 * scale; ++y) {
      for (std::uint32_t x = 200 * scale; x < 205 * scale; ++x) {
        const bool ink = x < 201 * scale || y >= line + 10 * scale || (x >= 204 * scale && y < line + 5 * scale);
        q.set(x, y, ink ? 20 : 255, ink ? 20 : 255, ink ? 30 : 255);
      }
    }
    ASSERT_LT(line + 11 * scale, h) << "the changed glyph lies in the overlap";
    const RgbaImage a = frame_at(p, 0, h);
    const Overlap same = find_overlap(a, frame_at(p, step, h));
    EXPECT_EQ(same.kind, OverlapKind::Found) << scale << "x";
    EXPECT_EQ(same.dy, step) << scale << "x";
    const Overlap other = find_overlap(a, frame_at(q, step, h));
    EXPECT_FALSE(other.kind == OverlapKind::Found && other.dy == step) << scale << "x";
    Stitcher s(frame_at(p, 0, h), StitchConfig{});
    EXPECT_EQ(s.place(frame_at(q, step, h)).kind, Placement::Lost) << scale << "x";
  }
}

TEST(Stitcher, AppendRespectsLimits) {
  const Page p = text_page(100, 1000, 1, 5, 5);
  StitchConfig config;
  config.max_height = 250;
  Stitcher s(frame_at(p, 0, 200), config);
  EXPECT_EQ(s.append_rows(frame_at(p, 50, 200), 50), AppendOutcome::Accepted);
  EXPECT_EQ(s.append_rows(frame_at(p, 51, 200), 1), AppendOutcome::Limit);
  EXPECT_EQ(s.height(), 250U);
  EXPECT_EQ(s.append_rows(frame_at(text_page(90, 400, 1, 5, 5), 0, 200), 10), AppendOutcome::WidthDiffers);
  EXPECT_EQ(s.append_rows(frame_at(p, 0, 20), 30), AppendOutcome::FrameTooShort);
  config.max_height = 20000;
  config.max_pixels = 100 * 260;
  Stitcher px(frame_at(p, 0, 200), config);
  EXPECT_EQ(px.append_rows(frame_at(p, 60, 200), 60), AppendOutcome::Accepted);
  EXPECT_EQ(px.append_rows(frame_at(p, 61, 200), 1), AppendOutcome::Limit);
  EXPECT_EQ(px.frames(), 2U);
}

// A row's signature is its groups' sums blurred over the rows above and below, in levels of a byte rounded, and each
// group's least and greatest with its neighbours: widths that leave a part of a register, the first and last row and
// group, and sums at their greatest.
TEST(RowsInBrief, SignaturesAreTheBlurredLevelsAndTheirNeighbours) {
  std::mt19937 rng(7);
  for (const std::size_t groups : {1U, 2U, 7U, 9U, 16U, 17U, 33U, 240U}) {
    for (const int fill : {0, 1, 2}) {
      constexpr std::size_t kRows = 5;
      std::vector<std::uint16_t> sums(groups * kRows);
      for (auto& v : sums) v = fill == 0 ? 8160 : fill == 1 ? rng() % 8161 : (rng() % 2 == 0 ? 0 : 8160);
      const std::size_t bytes = stitch::sign_bytes(groups);
      const std::size_t plane = bytes / 3;
      std::vector<std::uint8_t> out(kRows * bytes, 0xAA);
      stitch::row_signs(sums.data(), groups, kRows, 0, kRows, out.data());
      for (std::size_t y = 0; y < kRows; ++y) {
        const auto level = [&](std::size_t g) {
          const std::size_t up = y == 0 ? 0 : y - 1;
          const std::size_t down = std::min(kRows - 1, y + 1);
          const double blurred = sums[up * groups + g] + 2.0 * sums[y * groups + g] + sums[down * groups + g];
          return static_cast<int>(std::floor(blurred / 128.0 + 0.5));
        };
        const std::uint8_t* o = out.data() + y * bytes;
        for (std::size_t g = 0; g < plane; ++g) {
          if (g >= groups) {
            EXPECT_EQ(o[g] | o[plane + g] | o[2 * plane + g], 0) << groups << " groups, padding " << g;
            continue;
          }
          int lo = level(g);
          int hi = lo;
          for (const std::size_t n : {g == 0 ? g : g - 1, std::min(groups - 1, g + 1)}) {
            lo = std::min(lo, level(n));
            hi = std::max(hi, level(n));
          }
          ASSERT_EQ(o[g], level(g)) << groups << " groups, row " << y << ", group " << g;
          ASSERT_EQ(o[plane + g], lo) << groups << " groups, row " << y << ", group " << g;
          ASSERT_EQ(o[2 * plane + g], hi) << groups << " groups, row " << y << ", group " << g;
        }
      }
    }
  }
}

// A row's feature of a block is the floor of its groups' mean byte value times kScale (the block's byte sum over twice
// its groups): blocks of one to eight groups side by side, wider ones, blocks whose groups are not side by side, and
// the rows at the end of the sums, with sums at their greatest.
TEST(RowFeatures, EachBlockIsTheFloorOfItsGroupsMean) {
  std::mt19937 rng(11);
  struct Case {
    std::size_t groups;
    std::vector<std::uint32_t> columns;
  };
  std::vector<Case> cases;
  for (const std::size_t groups : {3U, 64U, 70U, 240U, 500U, 600U}) {
    std::vector<std::uint32_t> all(groups);
    for (std::size_t g = 0; g < groups; ++g) all[g] = static_cast<std::uint32_t>(g);
    cases.push_back({groups, all});
    // A side bar left out at either end, and a thumb's strip in the middle.
    cases.push_back({groups, std::vector<std::uint32_t>(all.begin() + 1, all.end() - 1)});
    std::vector<std::uint32_t> gap;
    for (std::size_t g = 0; g < groups; ++g) {
      if (g < groups / 2 || g > groups / 2 + 2) gap.push_back(static_cast<std::uint32_t>(g));
    }
    cases.push_back({groups, gap});
  }
  for (const Case& c : cases) {
    for (const int fill : {0, 1}) {
      constexpr std::size_t kRows = 6;
      std::vector<std::uint16_t> sums(c.groups * kRows);
      for (auto& v : sums) v = fill == 0 ? 8160 : static_cast<std::uint16_t>(rng() % 8161);
      const std::size_t blocks = std::min(stitch::kBlocks, c.columns.size());
      std::vector<std::size_t> block_begin(blocks + 1);
      for (std::size_t k = 0; k <= blocks; ++k) block_begin[k] = k * c.columns.size() / blocks;
      std::vector<std::uint16_t> storage;
      const stitch::FeatureTable t =
          stitch::row_features(sums, c.groups, block_begin, 1, kRows, c.columns, storage, false);
      for (std::size_t y = 1; y < kRows; ++y) {
        for (std::size_t k = 0; k < blocks; ++k) {
          std::uint32_t total = 0;
          for (std::size_t i = block_begin[k]; i < block_begin[k + 1]; ++i) total += sums[y * c.groups + c.columns[i]];
          const std::uint32_t n = static_cast<std::uint32_t>(block_begin[k + 1] - block_begin[k]);
          ASSERT_EQ(t.row(y - 1)[k], total / (2 * n))
              << c.groups << " groups, " << c.columns.size() << " columns, row " << y << ", block " << k;
        }
      }
    }
  }
}

// A comparison whose frames were measured beforehand in its own pass finds what it finds without; one whose pass
// another comparison has taken since measures its frames again.
TEST(Stitcher, AComparisonMeasuredAheadFindsWhatItFindsWithout) {
  const Page p = text_page(640, 3000, 1, 6, 21);
  const Page q = photo_page(640, 3000, 22);
  const RgbaImage a = frame_at(p, 400, 300);
  const RgbaImage b = frame_at(p, 437, 300);
  const Overlap plain = find_overlap(a, b);
  ASSERT_TRUE(plain.found());
  ASSERT_EQ(plain.dy, 37U);
  for (const bool between : {false, true}) {
    FrameMeasure ma;
    FrameMeasure mb;
    measure_for_overlap(a, ma, b, mb);
    if (between) {
      const Overlap other = find_overlap(frame_at(q, 100, 300), frame_at(q, 290, 300));
      EXPECT_TRUE(other.found() && other.dy == 190) << static_cast<int>(other.kind) << " " << other.dy;
    }
    const Overlap o = find_overlap(a, b, {}, &ma, &mb);
    EXPECT_TRUE(o.found() && o.dy == plain.dy) << "between " << between << ": " << static_cast<int>(o.kind);
    FrameMeasure fresh;
    (void)find_overlap(a, b, {}, nullptr, &fresh);
    EXPECT_EQ(mb.sums, fresh.sums);
  }
}

// A shift holds while a row differs in no more groups than a spinner's box and a caret spare, wherever those groups
// lie; one group more and it does not. Rows of random levels rule every other shift out.
TEST(RowsInBrief, AShiftHoldsUpToTheSparedGroupsAndNoFurther) {
  struct Case {
    std::size_t groups;
    std::size_t off;    // groups that differ in every row at shift 0
    std::size_t first;  // the first of them
    bool possible;
  };
  // 240 groups spare 240 / 8 + 4 = 34; 250 spare 35. The groups at the end lie past the last whole register.
  const Case cases[] = {{240, 34, 206, true}, {240, 35, 205, false}, {240, 35, 0, false}, {240, 34, 100, true},
                        {250, 35, 215, true}, {250, 36, 214, false}, {250, 36, 60, false}};
  constexpr std::size_t kHeight = 80;
  for (const Case& c : cases) {
    const std::size_t bytes = stitch::sign_bytes(c.groups);
    const std::size_t plane = bytes / 3;
    std::mt19937 rng(11);
    std::vector<std::uint8_t> previous(kHeight * bytes, 0);
    for (std::size_t y = 0; y < kHeight; ++y) {
      std::uint8_t* r = previous.data() + y * bytes;
      for (std::size_t g = 0; g < c.groups; ++g) {
        r[g] = rng() % 2 == 0 ? 20 : 230;
        r[plane + g] = 20;
        r[2 * plane + g] = 230;
      }
    }
    std::vector<std::uint8_t> next = previous;
    for (std::size_t y = 0; y < kHeight; ++y) {
      std::uint8_t* r = next.data() + y * bytes;
      for (std::size_t g = c.first; g < c.first + c.off; ++g) r[g] = r[g] == 20 ? 230 : 20;
      // One group a little off: the rows are not alike at the same place, so they are not taken for a bar.
      std::uint8_t& near = r[c.first == 0 ? c.groups - 1 : 0];
      near = static_cast<std::uint8_t>(near == 20 ? 25 : 225);
    }
    stitch::SignRows rows;
    rows.bytes = bytes;
    rows.head = rows.body = rows.foot = previous.data();
    EXPECT_EQ(stitch::shift_possible(rows, next.data(), c.groups, kHeight, 0, 0, 0, 0, 0), c.possible)
        << c.groups << " groups, " << c.off << " off from " << c.first;
  }
}

struct ThumbCase {
  const char* name;
  std::uint32_t w, h, tw, th;
};

class Thumbnail : public ::testing::TestWithParam<ThumbCase> {};

TEST_P(Thumbnail, KeepsAspectWithinTheWidth) {
  const ThumbCase c = GetParam();
  const Page p = blank(c.w, c.h, 128);
  RgbaImage image{c.w, c.h, p.rgba};
  const RgbaImage t = scale_thumbnail(image);
  EXPECT_EQ(t.width, c.tw);
  EXPECT_EQ(t.height, c.th);
  EXPECT_EQ(t.pixels[0], 128);
  EXPECT_EQ(t.pixels[3], 255);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Thumbnail,
                         ::testing::Values(ThumbCase{"small", 100, 50, 100, 50}, ThumbCase{"wide", 2000, 30, 208, 3},
                                           ThumbCase{"one_row", 400, 1, 208, 1}),
                         [](const ::testing::TestParamInfo<ThumbCase>& row) { return std::string(row.param.name); });

TEST(Thumbnail, DataUrlIsAPng) {
  const Page p = blank(50, 40, 10);
  const std::optional<std::string> url = thumbnail_data_url(RgbaImage{50, 40, p.rgba});
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->rfind("data:image/png;base64,", 0), 0U);
  EXPECT_FALSE(thumbnail_data_url(RgbaImage{50, 40, {}}).has_value());
}

// The view at `new_at` caught half-way through its repaint: from row `cut` on (or above it) it still shows the view
// at `old_at`.
RgbaImage torn_frame(const Page& p, std::uint32_t old_at, std::uint32_t new_at, std::uint32_t height, std::uint32_t cut,
                     bool old_below) {
  RgbaImage f = frame_at(p, new_at, height);
  const RgbaImage old = frame_at(p, old_at, height);
  const auto at_cut = static_cast<std::ptrdiff_t>(4ULL * p.width * cut);
  if (old_below)
    std::copy(old.pixels.begin() + at_cut, old.pixels.end(), f.pixels.begin() + at_cut);
  else
    std::copy(old.pixels.begin(), old.pixels.begin() + at_cut, f.pixels.begin());
  return f;
}

// A step's first look (or first two) caught half-way through a repaint cannot be placed; the looks after it show
// the view the step ended at. The lost look's rows that the next look shows unmoved are where the repaint had
// reached, not where the lost look stood, and rows held apart at the image's end are left out of the rows in brief
// as of the search: they do not keep the next looks from being placed, and the capture ends whole.
TEST(Stitcher, ALookTornByARepaintDoesNotKeepTheNextLooksFromBeingPlaced) {
  constexpr std::uint32_t kWidth = 960;
  constexpr std::uint32_t kHeight = 800;
  const Page p = text_page(kWidth, 9000, 2, 6, 31);
  const std::size_t row = 4ULL * kWidth;
  for (const std::uint32_t step : {86U, 172U, 183U}) {
    for (const bool old_below : {false, true}) {
      for (std::uint32_t cut = 40; cut < kHeight; cut += 80) {
        for (const bool twice : {false, true}) {
          Stitcher s(frame_at(p, 0, kHeight), StitchConfig{});
          std::uint32_t at = 0;
          for (std::uint32_t i = 0; i < 7; ++i) (void)s.place(frame_at(p, at += step, kHeight));
          // Two notches at once, the first look torn; the second too, the repaint having reached the first rows.
          (void)s.place(torn_frame(p, at, at + 2 * step, kHeight, cut, old_below));
          if (twice) (void)s.place(torn_frame(p, at, at + 2 * step, kHeight, 40, old_below));
          at += 2 * step;
          for (int look = 0; look < 2; ++look) (void)s.place(frame_at(p, at, kHeight));
          const std::string name = std::to_string(step) + (old_below ? " old rows below " : " old rows above ") +
                                   std::to_string(cut) + (twice ? ", twice" : "");
          const std::vector<std::uint8_t> got = s.take_stitched();
          EXPECT_EQ(got.size(), row * (at + kHeight)) << name;
          EXPECT_TRUE(std::equal(got.begin(), got.end(), p.rgba.begin())) << name;
        }
      }
    }
  }
}

// Looks caught while a compositor had painted only part of a scroll: above a row, the view one notch (or two)
// before; below it, the view the look belongs to. Where the old rows are the ones matched, the rows below them lie
// past the last frame and nothing shows they are not the page's; where a second look is torn the same way, or the
// view moves on at once, the looks after them must still put every row right and go on.
TEST(Stitcher, ALookShowingAnotherViewBelowWhatMatchesIsPutRightByTheLooksAfterIt) {
  constexpr std::uint32_t kWidth = 960;
  constexpr std::uint32_t kHeight = 800;
  const Page p = text_page(kWidth, 9000, 2, 6, 31);
  const std::size_t row = 4ULL * kWidth;
  enum class Torn {
    OneNotchBehind,
    StripNotDrawn,
    TwiceInARow,
    TwoNotchesBehind,
    OneOfThreeNotchesBehind,
    // The previous view above (unmoved, like a header), the new one below; the view then goes on two notches a look.
    PreviousViewAbove,
  };
  for (const std::uint32_t step : {86U, 172U, 183U}) {
    for (const Torn torn : {Torn::OneNotchBehind, Torn::StripNotDrawn, Torn::TwiceInARow, Torn::TwoNotchesBehind,
                            Torn::OneOfThreeNotchesBehind, Torn::PreviousViewAbove}) {
      for (std::uint32_t cut = 40; cut < kHeight; cut += 120) {
        if (torn == Torn::StripNotDrawn && cut != 40) continue;
        Stitcher s(frame_at(p, 0, kHeight), StitchConfig{});
        std::uint32_t at = 0;
        for (std::uint32_t i = 0; i < 7; ++i) (void)s.place(frame_at(p, at += step, kHeight));
        std::vector<RgbaImage> looks;
        switch (torn) {
          case Torn::OneNotchBehind:
            looks.push_back(torn_frame(p, at + step, at + 2 * step, kHeight, cut, false));
            at += 2 * step;
            break;
          case Torn::StripNotDrawn:
            looks.push_back(torn_frame(p, at + step, at + 2 * step, kHeight, kHeight - step, true));
            at += 2 * step;
            break;
          case Torn::TwiceInARow:
            looks.push_back(torn_frame(p, at + step, at + 2 * step, kHeight, cut, false));
            looks.push_back(torn_frame(p, at + 3 * step, at + 4 * step, kHeight, cut, false));
            at += 4 * step;
            break;
          case Torn::TwoNotchesBehind:
          case Torn::OneOfThreeNotchesBehind:
            looks.push_back(torn_frame(p, at + (torn == Torn::TwoNotchesBehind ? 1 : 2) * step, at + 3 * step, kHeight,
                                       cut, false));
            at += 3 * step;
            break;
          case Torn::PreviousViewAbove:
            looks.push_back(torn_frame(p, at, at + step, kHeight, cut, false));
            at += step;
            break;
        }
        // Two looks of the view the step ended at, three more steps, a last look.
        const std::uint32_t next = torn == Torn::PreviousViewAbove ? 2 * step : step;
        for (int look = 0; look < 2; ++look) looks.push_back(frame_at(p, at, kHeight));
        for (int more = 0; more < 3; ++more) looks.push_back(frame_at(p, at += next, kHeight));
        looks.push_back(frame_at(p, at, kHeight));
        for (RgbaImage& look : looks) (void)s.place(std::move(look));
        const std::string name =
            std::to_string(step) + " torn " + std::to_string(static_cast<int>(torn)) + " at " + std::to_string(cut);
        const std::vector<std::uint8_t> got = s.take_stitched();
        EXPECT_EQ(got.size(), row * (at + kHeight)) << name;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), p.rgba.begin())) << name;
      }
    }
  }
}

// A frame grabbed while the view was half repainted: the rows the repaint had not reached still show the frame
// before, unmoved like a bar, above the new rows (a compositor's pass) or below them (a scroll that copied the
// view up and has not drawn the strip it uncovered). Unmoved rows seen in one frame are no header or footer: the
// capture goes on past them, and every row it delivers is the page's.
TEST(Stitcher, AFrameTornByARepaintTeachesNoBarAndLeavesNoOldRows) {
  constexpr std::uint32_t kWidth = 960;
  constexpr std::uint32_t kHeight = 1080;
  constexpr std::uint32_t kStep = 190;
  const Page p = text_page(kWidth, 9000, 2, 6, 31);
  const std::size_t row = 4ULL * kWidth;
  for (const bool old_below : {false, true}) {
    // The last one is followed by a look at the same view only, the repaint finished.
    for (const std::uint32_t torn_at : {1U, 2U, 5U, 14U}) {
      // The old rows end (or begin) at these rows; the last one is the strip a scroll uncovers.
      for (const std::uint32_t cut : {300U, 552U, 800U, kHeight - kStep}) {
        Stitcher s(frame_at(p, 0, kHeight), StitchConfig{});
        std::uint32_t at = 0;
        for (std::uint32_t i = 1; i <= 14; ++i) {
          RgbaImage f =
              i == torn_at ? torn_frame(p, at, at + kStep, kHeight, cut, old_below) : frame_at(p, at + kStep, kHeight);
          at += kStep;
          (void)s.place(std::move(f));
        }
        (void)s.place(frame_at(p, at, kHeight));
        const std::string name = std::string(old_below ? "old rows below " : "old rows above ") + std::to_string(cut) +
                                 ", frame " + std::to_string(torn_at);
        EXPECT_EQ(s.match_params().header, 0U) << name;
        EXPECT_EQ(s.match_params().footer, 0U) << name;
        const std::vector<std::uint8_t> got = s.take_stitched();
        // Whole where the view moved on after the torn frame, or old rows lay below (the still look replaces them);
        // a frame torn above at the very end may be left out, the capture waiting for the view to move.
        if (torn_at < 14 || old_below) {
          EXPECT_EQ(got.size(), row * (at + kHeight)) << name;
        }
        EXPECT_GE(got.size(), row * (at + kHeight - kStep)) << name;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), p.rgba.begin())) << name;
      }
    }
  }
}

// A page of short lines far apart, as a sparse document is.
Page far_lines_page(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Page p = blank(w, h);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 30 + rng() % 100; y + 20 < h; y += 200 + rng() % 140) {
    draw_text(p, y, y + 12, 1, 6, 0, rng());
    const std::uint32_t end = 120 + rng() % (w / 2);
    for (std::uint32_t r = y; r < y + 12; ++r) {
      for (std::uint32_t x = end; x < w; ++x) p.set(x, r, 255, 255, 255);
    }
  }
  return p;
}

// The page in a view `height` rows high whose first `header` rows are a title bar and last `footer` rows a status
// bar, and whose scroll bar's thumb, a narrow strip at the right edge, moves a few rows at each notch.
RgbaImage view_with_thumb(const Page& p, std::uint32_t offset, std::uint32_t height, const Page* header = nullptr,
                          const Page* footer = nullptr) {
  const std::uint32_t head = header != nullptr ? header->height : 0;
  const std::uint32_t foot = footer != nullptr ? footer->height : 0;
  const std::uint32_t content = height - head - foot;
  RgbaImage f = frame_at(p, offset, height);
  const std::size_t row = 4ULL * p.width;
  std::copy_n(p.rgba.begin() + static_cast<std::ptrdiff_t>(row * offset), row * content,
              f.pixels.begin() + static_cast<std::ptrdiff_t>(row * head));
  if (header != nullptr) std::copy(header->rgba.begin(), header->rgba.end(), f.pixels.begin());
  if (footer != nullptr) {
    std::copy(footer->rgba.begin(), footer->rgba.end(),
              f.pixels.begin() + static_cast<std::ptrdiff_t>(row * (head + content)));
  }
  const std::uint32_t thumb = std::max<std::uint32_t>(30, content * content / p.height);
  const std::uint32_t y0 = head + offset * (content - thumb) / (p.height - content);
  for (std::uint32_t y = y0; y < y0 + thumb; ++y) {
    for (std::uint32_t x = p.width - 8; x < p.width - 2; ++x) {
      std::uint8_t* px = f.pixels.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
      px[0] = px[1] = px[2] = 140;
    }
  }
  return f;
}

// Blank page is unmoved between two frames at any shift, and so is the middle of a scroll bar's thumb that moved a
// few rows. Taken for a bar, those rows were left out of every later match, and a view that shared one line with the
// last placed frame, or the blank rows above a "footer" seen once, held apart at the image's end, stopped the capture
// after a fling and back. Bars that show something are still learned.
TEST(Stitcher, BlankPageBesideAMovingThumbIsNoBar) {
  constexpr std::uint32_t kWidth = 640;
  constexpr std::uint32_t kView = 560;
  constexpr int kNotch = 54;
  const auto run = [&](const Page& p, const Page* header, const Page* footer, const std::vector<int>& motions) {
    const std::uint32_t content = kView - (header ? header->height : 0) - (footer ? footer->height : 0);
    const int last = static_cast<int>(p.height - content);
    Stitcher s(view_with_thumb(p, 0, kView, header, footer), StitchConfig{});
    int at = 0;
    int reached = 0;
    for (const int m : motions) {
      at = std::clamp(at + m, 0, last);
      reached = std::max(reached, at);
      // The engine looks twice at a step whose first look it cannot place.
      for (int look = 0; look < 2; ++look) {
        if (s.place(view_with_thumb(p, static_cast<std::uint32_t>(at), kView, header, footer)).kind != Placement::Lost)
          break;
      }
    }
    return std::make_pair(std::move(s), reached);
  };
  for (const unsigned seed : {3U, 24U}) {
    const Page p = far_lines_page(kWidth, 6000, seed);
    std::vector<int> motions(4, kNotch);
    motions.push_back(3 * static_cast<int>(kView));
    motions.insert(motions.end(), 3 * kView / kNotch + 1, -kNotch);
    motions.insert(motions.end(), (p.height - kView) / kNotch + 2, kNotch);
    const std::string name = "seed " + std::to_string(seed);
    auto [s, reached] = run(p, nullptr, nullptr, motions);
    EXPECT_EQ(s.match_params().header, 0U) << name;
    EXPECT_EQ(s.match_params().footer, 0U) << name;
    ASSERT_EQ(s.height(), reached + kView) << name;
    // Every row is the page's, but for the thumb.
    const std::size_t row = 4ULL * kWidth;
    for (std::uint64_t y = 0; y < s.height(); ++y) {
      ASSERT_TRUE(std::equal(s.stitched().begin() + static_cast<std::ptrdiff_t>(y * row),
                             s.stitched().begin() + static_cast<std::ptrdiff_t>(y * row + 4 * (kWidth - 8)),
                             p.rgba.begin() + static_cast<std::ptrdiff_t>(y * row)))
          << name << " row " << y;
    }
  }
  // A title bar and a status bar with text on them, over the same page.
  Page title = blank(kWidth, 36, 60);
  draw_text(title, 12, 24, 1, 6, 0, 5);
  Page status = blank(kWidth, 24, 230);
  draw_text(status, 6, 18, 1, 6, 0, 6);
  const Page p = far_lines_page(kWidth, 6000, 3);
  auto [s, reached] = run(p, &title, &status, std::vector<int>(20, kNotch));
  EXPECT_EQ(s.match_params().header, title.height);
  EXPECT_EQ(s.match_params().footer, status.height);
  const std::uint32_t content = kView - title.height - status.height;
  ASSERT_EQ(s.height(), title.height + reached + content + status.height);
  const std::size_t row = 4ULL * kWidth;
  const auto same = [&](std::uint64_t y, const std::uint8_t* want) {
    return std::equal(s.stitched().begin() + static_cast<std::ptrdiff_t>(y * row),
                      s.stitched().begin() + static_cast<std::ptrdiff_t>(y * row + 4 * (kWidth - 8)), want);
  };
  for (std::uint32_t y = 0; y < title.height; ++y) EXPECT_TRUE(same(y, title.rgba.data() + y * row)) << y;
  for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(reached) + content; ++y)
    EXPECT_TRUE(same(title.height + y, p.rgba.data() + y * row)) << y;
  for (std::uint32_t y = 0; y < status.height; ++y)
    EXPECT_TRUE(same(s.height() - status.height + y, status.rgba.data() + y * row)) << y;
}

// Pictures as photos are: a smooth diagonal gradient with soft round blots, on a white page with narrow gaps
// between them.
Page picture_page(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Page p = blank(w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uint32_t ph = 0;
  for (std::uint32_t y0 = 10; y0 + 300 < h; y0 += ph + 12) {
    ph = 220 + rng() % 40;
    std::array<double, 6> ends{};
    for (double& e : ends) e = 255 * u(rng);
    for (std::uint32_t y = y0; y < y0 + ph; ++y) {
      for (std::uint32_t x = 20; x + 20 < w; ++x) {
        const double t = (static_cast<double>(x) + (y - y0)) / (w + ph);
        p.set(x, y, static_cast<std::uint8_t>(ends[0] + (ends[3] - ends[0]) * t),
              static_cast<std::uint8_t>(ends[1] + (ends[4] - ends[1]) * t),
              static_cast<std::uint8_t>(ends[2] + (ends[5] - ends[2]) * t));
      }
    }
    for (int k = 0; k < 40; ++k) {
      const double cx = 20 + u(rng) * (w - 40);
      const double cy = y0 + u(rng) * ph;
      const double r = 5 + u(rng) * 30;
      const std::array<double, 3> c{255 * u(rng), 255 * u(rng), 255 * u(rng)};
      for (std::uint32_t y = y0; y < y0 + ph; ++y) {
        for (std::uint32_t x = 20; x + 20 < w; ++x) {
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
          std::uint8_t* px = p.rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
          for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>(0.35 * c[i] + 0.65 * px[i]);
        }
      }
    }
  }
  return p;
}

// A Page Down leaves a tenth of the view in common. Over a picture those rows are shown nowhere else and decide the
// place; the same short overlap of a message shown again and again (a chat's "ok") decides nothing, and a view from
// far off whose first rows repeat the last ones kept is not placed there.
TEST(Stitcher, APageDownIsPlacedOnRowsOfItsOwnAndNotOnRepeatedOnes) {
  constexpr std::uint32_t kView = 560;
  constexpr std::uint32_t kStep = kView * 9 / 10;
  const Page photos = picture_page(640, 6000, 11);
  Stitcher s(frame_at(photos, 0, kView), StitchConfig{});
  std::uint32_t at = 0;
  for (; at + kStep + kView <= photos.height; at += kStep) {
    const PlaceResult r = s.place(frame_at(photos, at + kStep, kView));
    ASSERT_EQ(r.kind, Placement::Appended) << at + kStep;
    ASSERT_EQ(r.dy, kStep) << at + kStep;
  }
  const std::size_t row = 4ULL * photos.width;
  ASSERT_EQ(s.stitched().size(), row * (at + kView));
  EXPECT_TRUE(std::equal(s.stitched().begin(), s.stitched().end(), photos.rgba.begin()));

  // Messages of 48 rows, the same one three times in four, every fourth one of its own.
  Page chat = blank(640, 6000);
  for (std::uint32_t y = 0; y + 48 <= chat.height; y += 48) {
    const std::uint32_t k = y / 48;
    draw_text(chat, y + 8, y + 40, 1, 6, 0, k % 4 == 3 ? 100 + k : 1);
  }
  Stitcher c(frame_at(chat, 1920, kView), StitchConfig{});
  ASSERT_EQ(c.place(frame_at(chat, 1920 + kView / 2, kView)).kind, Placement::Appended);
  const std::uint32_t end = 1920 + kView / 2 + kView;
  // Views whose first rows show what the image ends with, from other places of the page.
  int tried = 0;
  for (std::uint32_t from = 0; from + kView <= chat.height; ++from) {
    if (from + kView > 1920 && from < end) continue;
    if (!std::equal(chat.rgba.begin() + static_cast<std::ptrdiff_t>(row * from),
                    chat.rgba.begin() + static_cast<std::ptrdiff_t>(row * (from + 56)),
                    chat.rgba.begin() + static_cast<std::ptrdiff_t>(row * (end - 56)))) {
      continue;
    }
    if (++tried > 12) break;
    Stitcher t(frame_at(chat, 1920, kView), StitchConfig{});
    ASSERT_EQ(t.place(frame_at(chat, 1920 + kView / 2, kView)).kind, Placement::Appended);
    const PlaceResult r = t.place(frame_at(chat, from, kView));
    EXPECT_FALSE(r.kind == Placement::Appended || r.kind == Placement::Inside) << from;
  }
  EXPECT_GT(tried, 0) << "the page repeats what the image ends with";
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

TEST(Thumbnail, RunningPreviewEqualsTheBoxFilterOfTheStitchedImage) {
  const Page p = photo_page(1000, 3000, 21);
  Stitcher s(frame_at(p, 0, 300), StitchConfig{});
  for (std::uint32_t off = 77; off + 300 <= 2900; off += 77) {
    ASSERT_EQ(s.append_rows(frame_at(p, off, 300), 77), AppendOutcome::Accepted);
    const RgbaImage whole{s.width(), static_cast<std::uint32_t>(s.height()), s.stitched()};
    ASSERT_EQ(s.thumbnail(), scale_thumbnail(whole)) << off;
  }
}

// The preview the panel gets, read back by libpng: the box filter of the image, every time, also when its buffers
// were last used for a larger preview (a second capture of a smaller region on the same thread).
TEST(Thumbnail, PreviewPngHoldsTheBoxFilterOfTheStitchedImage) {
  const Page p = photo_page(1000, 3000, 22);
  const auto check = [](const Stitcher& s, const std::string& what) {
    const std::optional<std::string> url = stitcher_thumbnail(s);
    ASSERT_TRUE(url.has_value()) << what;
    Result<RgbaImage> decoded = decode_png_data_url(*url);
    ASSERT_TRUE(decoded.has_value()) << what;
    const RgbaImage whole{s.width(), static_cast<std::uint32_t>(s.height()), s.stitched()};
    EXPECT_EQ(*decoded, scale_thumbnail(whole)) << what;
  };
  Stitcher big(frame_at(p, 0, 400), StitchConfig{});
  for (std::uint32_t off = 150; off + 400 <= 3000; off += 150) {
    ASSERT_EQ(big.append_rows(frame_at(p, off, 400), 150, 20), AppendOutcome::Accepted);
    check(big, "big at " + std::to_string(off));
  }
  const Page q = photo_page(90, 500, 23);
  Stitcher small(frame_at(q, 0, 100), StitchConfig{});
  check(small, "small");
  ASSERT_EQ(small.append_rows(frame_at(q, 33, 100), 33), AppendOutcome::Accepted);
  check(small, "small, appended");
}

// The panel scales the preview of a step later, on another thread, while the capture goes on: what it reads stays
// that step's image when later steps write another footer over its last rows, and when the capture is gone.
TEST(Thumbnail, PreviewTakenAfterAStepStaysThatStepsImage) {
  const Page p = photo_page(1000, 3000, 24);
  auto s = std::make_unique<Stitcher>(frame_at(p, 0, 300), StitchConfig{});
  std::vector<std::pair<PreviewRows, RgbaImage>> taken;
  for (std::uint32_t off = 77; off + 300 <= 3000; off += 77) {
    RgbaImage f = frame_at(p, off, 300);
    // A footer of 40 rows whose shade changes at every step (a status line).
    std::fill(f.pixels.begin() + 260 * 4 * 1000, f.pixels.end(), static_cast<std::uint8_t>(off % 251));
    ASSERT_EQ(s->append_rows(std::move(f), 77, 40), AppendOutcome::Accepted);
    taken.emplace_back(s->preview_rows(),
                       scale_thumbnail(RgbaImage{s->width(), static_cast<std::uint32_t>(s->height()), s->stitched()}));
  }
  s.reset();
  for (std::size_t i = 0; i < taken.size(); ++i) {
    RgbaImage out;
    scale_preview(taken[i].first, out);
    ASSERT_EQ(out, taken[i].second) << "step " << i;
  }
}

}  // namespace
}  // namespace varnel
