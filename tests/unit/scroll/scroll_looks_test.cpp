// The scrolling capture scored on pages rendered by cairo and Pango in two looks (greyscale anti-aliasing without
// hinting, subpixel with full hinting), at 1x and 2x, with a real spinner drawn over the text: views of the same
// page in either look, near and far apart, through the matcher and the stitcher; and scripted captures through the
// engine's own step. The pages come from tests/corpus/scroll_pages.py into the folder named by VARNEL_SCROLL_PAGES
// (the ctest entry renders a small set first); without it the tests are skipped. VARNEL_SCROLL_FULL=1 samples
// more, for bench/scroll_corpus.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "src/scroll/scroll_engine.h"
#include "src/scroll/scroll_state.h"
#include "src/scroll/stitch_features.h"
#include "src/scroll/stitcher.h"

namespace varnel {
namespace {

const char* pages_dir() { return std::getenv("VARNEL_SCROLL_PAGES"); }
bool full() {
  const char* f = std::getenv("VARNEL_SCROLL_FULL");
  return f != nullptr && std::string(f) == "1";
}
// The sample the test suite runs: fewer pairs and captures at 1x only, seconds on one core.
bool quick() {
  const char* q = std::getenv("VARNEL_SCROLL_QUICK");
  return q != nullptr && std::string(q) == "1";
}

const std::map<std::string, RgbaImage>& pages() {
  static const std::map<std::string, RgbaImage> all = [] {
    std::map<std::string, RgbaImage> m;
    const std::string dir = pages_dir();
    std::ifstream index(dir + "/index.txt");
    std::string name;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    while (index >> name >> w >> h) {
      std::ifstream in(dir + "/" + name, std::ios::binary);
      RgbaImage image{w, h, std::vector<std::uint8_t>(4ULL * w * h)};
      in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
      if (in) m[name.substr(0, name.size() - 5)] = std::move(image);
    }
    return m;
  }();
  return all;
}

const RgbaImage& page(const std::string& family, std::uint32_t scale, char look) {
  return pages().at(family + "-" + std::to_string(scale) + "x-" + look);
}

const char* const kFamilies[] = {"chat", "man", "code", "dark", "table", "photos", "sparse"};

// What a view shows on top of the page.
struct Overlay {
  bool spinner = false;  // a turning spinner over the text, fixed on the screen
  bool thumb = false;    // a scroll bar thumb at the right edge
  bool mixed = false;    // every other frame in the other look
};

// A page in a window of `height` rows.
class View {
 public:
  View(std::string family, std::uint32_t scale, std::uint32_t height, Overlay overlay)
      : m_family(std::move(family)), m_scale(scale), m_height(height), m_overlay(overlay) {}
  const RgbaImage& look(char l) const { return page(m_family, m_scale, l); }
  std::uint32_t height() const { return m_height; }
  std::uint32_t scale() const { return m_scale; }
  std::uint32_t max_offset() const { return look('a').height - m_height; }
  std::uint32_t width() const { return look('a').width; }
  std::pair<std::uint32_t, std::uint32_t> spinner_columns() const {
    if (!m_overlay.spinner) return {0, 0};
    return {spinner_x(), spinner_x() + 24 * m_scale};
  }
  std::uint32_t spinner_x() const { return width() * 11 / 20; }

  RgbaImage frame(std::uint32_t offset, std::uint32_t n, char first_look = 'a') const {
    const char l = m_overlay.mixed && n % 2 == 1 ? (first_look == 'a' ? 'b' : 'a') : first_look;
    const RgbaImage& p = look(l);
    const std::size_t row = 4ULL * p.width;
    RgbaImage f{p.width, m_height, {}};
    f.pixels.assign(p.pixels.begin() + static_cast<std::ptrdiff_t>(row * offset),
                    p.pixels.begin() + static_cast<std::ptrdiff_t>(row * (offset + m_height)));
    if (m_overlay.spinner) {
      const RgbaImage& s = pages().at("spinner-" + std::to_string(m_scale) + "x-" + std::to_string(n % 12));
      const std::uint32_t x0 = spinner_x();
      const std::uint32_t y0 = m_height * 2 / 5;
      for (std::uint32_t y = 0; y < s.height; ++y) {
        for (std::uint32_t x = 0; x < s.width; ++x) {
          const std::uint8_t* sp = s.pixels.data() + (static_cast<std::size_t>(y) * s.width + x) * 4;
          std::uint8_t* fp = f.pixels.data() + (static_cast<std::size_t>(y0 + y) * f.width + x0 + x) * 4;
          for (int c = 0; c < 3; ++c) fp[c] = static_cast<std::uint8_t>(sp[c] + fp[c] * (255 - sp[3]) / 255);
        }
      }
    }
    if (m_overlay.thumb) {
      const std::uint32_t thumb = std::max<std::uint32_t>(30, m_height * m_height / look('a').height);
      const std::uint32_t y0 = offset * (m_height - thumb) / std::max<std::uint32_t>(1, max_offset());
      for (std::uint32_t y = y0; y < y0 + thumb; ++y) {
        for (std::uint32_t x = f.width - 8 * m_scale; x < f.width - 2 * m_scale; ++x) {
          std::uint8_t* fp = f.pixels.data() + (static_cast<std::size_t>(y) * f.width + x) * 4;
          fp[0] = fp[1] = fp[2] = 140;
        }
      }
    }
    return f;
  }

 private:
  std::string m_family;
  std::uint32_t m_scale;
  std::uint32_t m_height;
  Overlay m_overlay;
};

// Rows of the page that are the same (a renderer draws the same line at another place pixel for pixel): compared
// through a hash of each row, made once per page.
bool alike(const RgbaImage& p, std::int64_t y0, std::int64_t y1) {
  static std::mutex mutex;
  static std::map<const RgbaImage*, std::vector<std::uint64_t>> hashes;
  const std::vector<std::uint64_t>* rows = nullptr;
  {
    const std::lock_guard lock(mutex);
    std::vector<std::uint64_t>& h = hashes[&p];
    if (h.empty()) {
      const std::size_t row = 4ULL * p.width;
      for (std::uint32_t y = 0; y < p.height; ++y) {
        std::uint64_t hash = 1469598103934665603ULL;
        for (std::size_t i = 0; i < row; ++i) hash = (hash ^ p.pixels[y * row + i]) * 1099511628211ULL;
        h.push_back(hash);
      }
    }
    rows = &h;
  }
  return (*rows)[static_cast<std::size_t>(y0)] == (*rows)[static_cast<std::size_t>(y1)];
}

// Whether the rows two views `shift` apart share could tell the shift: they carry content, and that run of rows
// does not stand anywhere else within a view's reach (equal table rows, repeated messages, blank space).
bool decidable(const RgbaImage& p, std::uint32_t height, std::uint32_t scale, std::int64_t from, std::int64_t shift) {
  const std::int64_t start = from + shift;
  const std::int64_t shared = static_cast<std::int64_t>(height) - shift;
  if (shared <= 0) return false;
  int content = 0;
  std::int64_t probe = 0;
  for (std::int64_t y = start; y + 1 < start + shared; ++y) {
    if (alike(p, y, y + 1)) continue;
    if (content++ == 0) probe = y - start;
  }
  if (content < 6 * static_cast<int>(scale)) return false;
  const auto n = static_cast<std::int64_t>(p.height);
  for (std::int64_t k = -static_cast<std::int64_t>(height); k <= height; ++k) {
    if (k == 0 || start + k < 0 || start + k + shared > n || !alike(p, start + probe, start + k + probe)) continue;
    std::int64_t y = 0;
    while (y < shared && alike(p, start + y, start + k + y)) ++y;
    if (y == shared) return false;
  }
  return true;
}

// Rows equal but for anti-aliasing: within 48 levels in all but 3% of the pixels, outside `skip`'s columns.
bool rows_match(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width,
                std::pair<std::uint32_t, std::uint32_t> skip) {
  std::size_t off = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    if (x >= skip.first && x < skip.second) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(int(a[x * 4 + c]) - int(b[x * 4 + c])) > 48) {
        ++off;
        break;
      }
    }
  }
  return off * 100 <= 3ULL * width;
}

struct Tally {
  int decidable = 0;  // pairs or steps that a placement could be made on
  int placed = 0;     // of those, placed right
  int wrong = 0;      // placed at a wrong row, anywhere
  int kept_whole = 0;
  int captures = 0;
  int went_on = 0;  // captures in which every view within reach could be placed
  int went_on_whole = 0;
  double kept_sum = 0.0;
  std::vector<double> kept;
  void add(const Tally& t) {
    decidable += t.decidable;
    placed += t.placed;
    wrong += t.wrong;
    kept_whole += t.kept_whole;
    captures += t.captures;
    went_on += t.went_on;
    went_on_whole += t.went_on_whole;
    kept.insert(kept.end(), t.kept.begin(), t.kept.end());
  }
};

void print_row(const char* what, const Tally& t) {
  std::printf("%-34s decidable %6d placed %6d (%5.1f%%) wrong %4d", what, t.decidable, t.placed,
              t.decidable ? 100.0 * t.placed / t.decidable : 100.0, t.wrong);
  if (t.captures > 0) {
    std::vector<double> k = t.kept;
    std::sort(k.begin(), k.end());
    std::printf("  whole %d of %d (went on %d, whole %d), median kept %.1f%%", t.kept_whole, t.captures, t.went_on,
                t.went_on_whole, 100.0 * k[k.size() / 2]);
  }
  std::printf("\n");
}

class RenderedCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "scored in the optimised build";
#endif
    if (pages_dir() == nullptr) GTEST_SKIP() << "VARNEL_SCROLL_PAGES names no rendered pages";
    ASSERT_FALSE(pages().empty()) << pages_dir();
  }
};

std::uint32_t view_height(std::uint32_t scale) { return scale == 1 ? 560 : 1080; }

// Rows of the same text in the two looks compare equal at every place of every page, also as the first or last row of
// a frame (the rows beyond it unknown); rows of another line (a line height or more away, with content, not drawn
// alike) nearly never do, and a row that shows one of them in both looks never does.
TEST_F(RenderedCorpus, RowsCompareEqualAcrossLooksAndOtherLinesDiffer) {
  std::size_t same_rows = 0;
  std::size_t same_differ = 0;
  std::size_t edge_differ = 0;
  std::size_t other_rows = 0;
  std::size_t other_equal = 0;
  for (const char* family : kFamilies) {
    for (std::uint32_t scale : {1U, 2U}) {
      const std::size_t other_before = other_rows;
      const std::size_t equal_before = other_equal;
      const std::size_t differ_before = same_differ;
      const RgbaImage& a = page(family, scale, 'a');
      const RgbaImage& b = page(family, scale, 'b');
      const std::size_t row = 4ULL * a.width;
      const std::size_t groups = row / stitch::kGroupBytes;
      const auto rows_of = [&](const RgbaImage& p, std::size_t y) {
        return stitch::rows_around(p.pixels.data(), row, y, 0, p.height - 1);
      };
      std::mt19937 rng(5 + scale);
      for (std::size_t y = 1; y + 1 < a.height; ++y) {
        ++same_rows;
        if (stitch::row_differs_across_looks(rows_of(a, y), rows_of(b, y), groups, 0, 0)) {
          ++same_differ;
          if (same_differ < 20) ADD_FAILURE() << family << " " << scale << "x row " << y << " differs from itself";
        }
        // The same row as a frame's top or bottom row in either look, the other frame holding it inside (every
        // third row: each is four comparisons).
        for (const bool top : {true, false}) {
          if (y % 3 != 0) continue;
          const auto cut = [&](const RgbaImage& p) {
            return stitch::rows_around(p.pixels.data(), row, y, top ? y : 0, top ? p.height - 1 : y);
          };
          if (stitch::row_differs_across_looks(rows_of(a, y), cut(b), groups, 0, 0, true, false) ||
              stitch::row_differs_across_looks(cut(a), rows_of(b, y), groups, 0, 0, false, true)) {
            ++edge_differ;
            if (edge_differ < 20)
              ADD_FAILURE() << family << " " << scale << "x row " << y << " differs from itself at a frame's "
                            << (top ? "top" : "bottom");
          }
        }
        const std::int64_t away = static_cast<std::int64_t>(12 * scale + rng() % (200 * scale));
        const std::int64_t other = static_cast<std::int64_t>(y) + (rng() % 2 == 0 ? away : -away);
        if (other < 1 || other + 1 >= static_cast<std::int64_t>(a.height)) continue;
        const auto o = static_cast<std::size_t>(other);
        bool content = false;
        for (std::size_t x = 0; x + 1 < a.width && !content; ++x)
          content = a.pixels[y * row + 4 * x] != a.pixels[y * row + 4 * x + 4] ||
                    a.pixels[o * row + 4 * x] != a.pixels[o * row + 4 * x + 4];
        if (!content || alike(a, static_cast<std::int64_t>(y), other) ||
            alike(a, static_cast<std::int64_t>(y) - 1, other - 1) ||
            alike(a, static_cast<std::int64_t>(y) + 1, other + 1))
          continue;
        ++other_rows;
        if (!stitch::row_differs_across_looks(rows_of(a, y), rows_of(b, o), groups, 0, 0)) ++other_equal;
      }
      std::printf("  %s %ux: same rows differing %zu; other lines equal %zu of %zu\n", family, scale,
                  same_differ - differ_before, other_equal - equal_before, other_rows - other_before);
    }
  }
  std::printf("rows in two looks: %zu of %zu differ, %zu at a frame's edge; other lines: %zu of %zu compare equal\n",
              same_differ, same_rows, edge_differ, other_equal, other_rows);
  EXPECT_EQ(same_differ, 0U);
  EXPECT_EQ(edge_differ, 0U);
  // Of rows a line height or more apart, some show the same line within a pixel (a table's equal rows, a chat's
  // repeated messages); a wrong place holds many rows, one of which differing refuses it.
  EXPECT_LE(other_equal * 100, other_rows * 7);
}

// Two views of a page near each other, each in its own look: placed at the true shift, or refused; a different
// row never. With the looks alike in layout, nearly every pair that the rows could decide is placed.
// Chat headers whose times are a digit apart ("10:15", "10:16", in grey): the same header compares alike in the
// other look, and one a digit apart is another row in either look, though the digit is as narrow as a caret and the
// grey strokes are faint.
TEST_F(RenderedCorpus, TimesADigitApartAreOtherRows) {
  constexpr std::uint32_t kTop = 10;  // as the page script draws them
  constexpr std::uint32_t kPitch = 24;
  constexpr std::uint32_t kLines = 10;
  for (const std::uint32_t scale : {1U, 2U}) {
    const RgbaImage& a = page("stamps", scale, 'a');
    const RgbaImage& b = page("stamps", scale, 'b');
    const std::size_t row = 4ULL * a.width;
    const std::size_t groups = row / stitch::kGroupBytes;
    const auto differs = [&](const RgbaImage& x, std::uint32_t yx, const RgbaImage& y, std::uint32_t yy) {
      const std::uint8_t* rx = x.pixels.data() + yx * row;
      const std::uint8_t* ry = y.pixels.data() + yy * row;
      if (!stitch::row_differs_but_at_edge(rx, ry, groups, 0, 0, stitch::kThumbGroups)) return false;
      if (stitch::groups_differing_beside_alike(rx, ry, groups, 0, 0, stitch::kThumbGroups) > 0) return true;
      std::vector<std::uint8_t> marks(groups);
      const std::size_t n = stitch::groups_differing_across_looks(
          stitch::rows_around(x.pixels.data(), row, x.height, yx),
          stitch::rows_around(y.pixels.data(), row, y.height, yy), groups, 0, 0, marks.data());
      return stitch::marked_row_differs_but_at_edge(marks.data(), groups, n, true, stitch::kThumbGroups);
    };
    for (std::uint32_t k = 0; k + 1 < kLines; ++k) {
      const std::uint32_t line = (kTop + kPitch * k) * scale;
      const std::uint32_t next = line + kPitch * scale;
      bool same_differs = false;
      bool next_differs_looks = false;
      bool next_differs_same_look = false;
      for (std::uint32_t y = 0; y < kPitch * scale; ++y) {
        same_differs = same_differs || differs(a, line + y, b, line + y);
        next_differs_looks = next_differs_looks || differs(a, line + y, b, next + y);
        next_differs_same_look = next_differs_same_look || differs(a, line + y, a, next + y);
      }
      EXPECT_FALSE(same_differs) << scale << "x 10:" << 10 + k << " in two looks";
      // At 1x the stroke that closes an 8's lower bowl lies within a pixel and a row of a 9's tail in the other look:
      // the rows alone do not tell those two apart across looks.
      if (!(scale == 1 && k == 8)) {
        EXPECT_TRUE(next_differs_looks) << scale << "x 10:" << 10 + k << " against 10:" << 11 + k << " in two looks";
      }
      EXPECT_TRUE(next_differs_same_look) << scale << "x 10:" << 10 + k << " against 10:" << 11 + k;
    }
  }
}

TEST_F(RenderedCorpus, ViewsInTwoLooksArePlacedAtTheirShift) {
  Tally all_mixed;
  Tally all_same;
  const int pairs = full() ? 60 : quick() ? 6 : 12;
  for (const char* family : kFamilies) {
    for (std::uint32_t scale : {1U, 2U}) {
      const View view(family, scale, view_height(scale), {});
      std::mt19937 rng(17 + scale);
      for (int i = 0; i < pairs; ++i) {
        const std::uint32_t h = view.height();
        const auto from = static_cast<std::int64_t>(rng() % (view.max_offset() + 1));
        // Wheel steps, Page Downs and back: overlaps from most of the view down to a tenth of it.
        const std::int64_t reach = h * 9 / 10;
        const std::int64_t to = std::clamp<std::int64_t>(
            from + static_cast<std::int64_t>(rng() % (2 * reach + 1)) - reach, 0, view.max_offset());
        for (const bool mixed : {true, false}) {
          Tally& t = mixed ? all_mixed : all_same;
          const RgbaImage a = view.frame(static_cast<std::uint32_t>(from), 0, 'a');
          const RgbaImage b = view.frame(static_cast<std::uint32_t>(to), 0, mixed ? 'b' : 'a');
          const Overlap o = find_overlap(a, b);
          const std::int64_t truth = to - from;
          const bool can = truth != 0 && decidable(view.look('a'), h, scale, std::min(from, to), std::llabs(truth));
          std::optional<std::int64_t> claimed;
          if (o.kind == OverlapKind::Found && o.dy > 0) claimed = o.dy;
          if (o.kind == OverlapKind::Backward) claimed = -static_cast<std::int64_t>(o.dy);
          if (claimed && *claimed != truth) {
            ++t.wrong;
            ADD_FAILURE() << family << " " << scale << "x " << from << " to " << to << " placed at " << *claimed;
          }
          if (can) {
            ++t.decidable;
            if (claimed == truth) ++t.placed;
          }
        }
      }
    }
  }
  print_row("pairs, looks differ", all_mixed);
  print_row("pairs, same look", all_same);
  EXPECT_EQ(all_mixed.wrong + all_same.wrong, 0);
  // The rest are sparse pages, whose few lines of text leave too many shifts alike, and repeated table rows.
  EXPECT_GE(all_mixed.placed * 100, all_mixed.decidable * 95);
  EXPECT_GE(all_same.placed * 100, all_same.decidable * 95);
}

// The frames' rows in brief (stitch::row_signs) rule out only comparisons the search answers with no match: of
// views near and far, in either look, with a spinner and a thumb over them, none that the search places, finds
// unmoved or shows a spot in is ruled out; and of views that share no row, a part are (not those whose lines are
// too short to tell apart from a spinner's box, nor blank stretches). A search that scores only the shifts they leave
// possible answers the same kind and shift as the full one.
TEST_F(RenderedCorpus, RowsInBriefRuleOutOnlyWhatTheSearchRefuses) {
  const auto signs_of = [](const RgbaImage& f) {
    const std::size_t groups = 4ULL * f.width / stitch::kGroupBytes;
    std::vector<std::uint16_t> sums(static_cast<std::size_t>(f.height) * groups);
    for (std::size_t y = 0; y < f.height; ++y)
      stitch::group_sums(f.pixels.data() + y * 4ULL * f.width, groups, sums.data() + y * groups);
    std::vector<std::uint8_t> signs(static_cast<std::size_t>(f.height) * stitch::sign_bytes(groups));
    stitch::row_signs(sums.data(), groups, f.height, 0, f.height, signs.data());
    return signs;
  };
  int answered = 0;
  int ruled_out_wrongly = 0;
  int apart = 0;
  int apart_ruled_out = 0;
  int narrowed = 0;
  int narrowed_differ = 0;
  const int pairs = full() ? 40 : quick() ? 4 : 10;
  for (const char* family : kFamilies) {
    for (std::uint32_t scale : {1U, 2U}) {
      if (quick() && scale == 2) continue;
      for (const Overlay overlay : {Overlay{}, Overlay{true, true, false}}) {
        const View view(family, scale, view_height(scale), overlay);
        const std::uint32_t h = view.height();
        std::mt19937 rng(41 + scale);
        for (int i = 0; i < pairs; ++i) {
          const std::int64_t last = view.max_offset();
          const auto from = static_cast<std::int64_t>(rng() % (last + 1));
          // Unmoved, wheel steps, Page Downs and back, and a view sharing no row with the first where there is one.
          const std::int64_t reach = h * 9 / 10;
          std::int64_t to =
              std::clamp<std::int64_t>(from + static_cast<std::int64_t>(rng() % (2 * reach + 1)) - reach, 0, last);
          if (i % 4 == 0) to = from;
          if (i % 4 == 2 && (from >= h || from + h <= last)) {
            to = from + h <= last ? from + h + static_cast<std::int64_t>(rng() % (last - from - h + 1))
                                  : static_cast<std::int64_t>(rng() % (from - h + 1));
          }
          const RgbaImage a = view.frame(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(i), 'a');
          const RgbaImage b =
              view.frame(static_cast<std::uint32_t>(to), static_cast<std::uint32_t>(i + 1), i % 2 == 0 ? 'b' : 'a');
          const std::vector<std::uint8_t> sa = signs_of(a);
          const std::vector<std::uint8_t> sb = signs_of(b);
          stitch::SignRows rows;
          rows.bytes = stitch::sign_bytes(4ULL * a.width / stitch::kGroupBytes);
          rows.head = rows.body = rows.foot = sa.data();
          std::vector<std::uint8_t> held;
          const bool possible =
              stitch::shift_possible(rows, sb.data(), 4ULL * a.width / stitch::kGroupBytes, h, 0, 0, 0, 0, 0, &held);
          EXPECT_EQ(possible,
                    stitch::shift_possible(rows, sb.data(), 4ULL * a.width / stitch::kGroupBytes, h, 0, 0, 0, 0, 0));
          const Overlap o = find_overlap(a, b);
          if (possible) {
            ++narrowed;
            const Overlap n = find_overlap(a, b, {}, nullptr, nullptr, &held);
            if (n.kind != o.kind || n.dy != o.dy) {
              ++narrowed_differ;
              ADD_FAILURE() << family << " " << scale << "x " << from << " to " << to << " narrowed search answers "
                            << int(n.kind) << " " << n.dy << ", full " << int(o.kind) << " " << o.dy;
            }
          }
          if (o.kind == OverlapKind::Found || o.kind == OverlapKind::Backward || !o.seen_rows.empty()) {
            ++answered;
            if (!possible) {
              ++ruled_out_wrongly;
              ADD_FAILURE() << family << " " << scale << "x " << from << " to " << to << " ruled out, found "
                            << int(o.kind) << " " << o.dy;
            }
          }
          if (std::llabs(to - from) >= h) {
            ++apart;
            if (!possible) ++apart_ruled_out;
          }
        }
      }
    }
  }
  std::printf("rows in brief: %d of %d answered pairs ruled out; %d of %d pairs apart ruled out\n", ruled_out_wrongly,
              answered, apart_ruled_out, apart);
  std::printf("rows in brief: %d of %d searches on the shifts left answer otherwise\n", narrowed_differ, narrowed);
  EXPECT_EQ(ruled_out_wrongly, 0);
  EXPECT_EQ(narrowed_differ, 0);
  EXPECT_GE(apart_ruled_out * 4, apart);
}

// A capture that kept a stretch of the page, then a view from anywhere on it in either look: placed where it
// stands or not at all.
TEST_F(RenderedCorpus, FarViewsAreNeverPlacedWrongly) {
  Tally t;
  const char* asked = std::getenv("VARNEL_SCROLL_FAR_TRIES");
  const int tries = asked != nullptr ? std::atoi(asked) : full() ? 80 : quick() ? 8 : 16;
  const char* seed = std::getenv("VARNEL_SCROLL_FAR_SEED");
  const std::uint32_t seed_base = seed != nullptr ? static_cast<std::uint32_t>(std::atoi(seed)) : 29;
  for (const char* family : kFamilies) {
    for (std::uint32_t scale : {1U, 2U}) {
      const View view(family, scale, view_height(scale), {});
      const std::uint32_t h = view.height();
      std::mt19937 rng(seed_base + scale);
      for (int i = 0; i < tries; ++i) {
        const std::uint32_t start = rng() % (view.max_offset() / 2 + 1);
        Stitcher s(view.frame(start, 0, 'a'), StitchConfig{});
        std::uint32_t end = start;
        // Keep two more views' worth, half a view at a time.
        for (int k = 0; k < 4 && end + h / 2 <= view.max_offset(); ++k) {
          const PlaceResult r = s.place(view.frame(end + h / 2, 0, 'a'));
          if (r.kind != Placement::Appended) break;
          end += h / 2;
        }
        const std::uint64_t kept = s.height();
        const auto to = static_cast<std::uint32_t>(rng() % (view.max_offset() + 1));
        const char look = i % 2 == 0 ? 'a' : 'b';
        const PlaceResult r = s.place(view.frame(to, 1, look));
        const std::int64_t at = static_cast<std::int64_t>(to) - start;  // where it stands in the image
        const bool reachable = at >= 0 && at < static_cast<std::int64_t>(kept);
        if (r.kind == Placement::Appended || r.kind == Placement::Inside) {
          const bool right = static_cast<std::int64_t>(s.position()) == at;
          if (!right) {
            ++t.wrong;
            ADD_FAILURE() << family << " " << scale << "x kept " << start << "+" << kept << ", view at " << to
                          << " placed at " << s.position() + start;
          } else {
            ++t.placed;
          }
        }
        if (reachable) ++t.decidable;
      }
    }
  }
  print_row("far views against a kept stretch", t);
  EXPECT_EQ(t.wrong, 0);
}

// The engine's frame source for a script of motions.
class ScriptedSource final : public FrameSource {
 public:
  ScriptedSource(const View& view, std::vector<int> motions) : m_view(view), m_motions(std::move(motions)) {}
  void advance() override {
    const std::lock_guard lock(m_mutex);
    if (m_next < m_motions.size()) {
      m_offset = std::clamp<std::int64_t>(m_offset + m_motions[m_next++], 0, m_view.max_offset());
      m_reached = std::max(m_reached, m_offset);
    }
  }
  Result<RgbaImage> grab() const override {
    const std::lock_guard lock(m_mutex);
    m_grabbed = m_offset;
    m_looks.push_back(m_offset);
    return m_view.frame(static_cast<std::uint32_t>(m_offset), m_grabs++);
  }
  bool done() const {
    const std::lock_guard lock(m_mutex);
    return m_next >= m_motions.size();
  }
  std::int64_t grabbed() const { return m_grabbed; }
  std::vector<std::int64_t> take_looks() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_looks, {});
  }
  std::int64_t reached() const {
    const std::lock_guard lock(m_mutex);
    return m_reached;
  }

 private:
  const View& m_view;
  std::vector<int> m_motions;
  mutable std::mutex m_mutex;
  std::size_t m_next = 0;
  std::int64_t m_offset = 0;
  mutable std::int64_t m_grabbed = 0;
  std::int64_t m_reached = 0;
  mutable std::vector<std::int64_t> m_looks;
  mutable std::uint32_t m_grabs = 0;
};

Tally capture(const View& view, const std::vector<int>& motions, const std::string& what) {
  auto source = std::make_shared<ScriptedSource>(view, motions);
  ScrollState state;
  StitchConfig config;
  config.settle_ms = 0;
  state.record.phase = ScrollPhase::Capturing;
  state.record.session = std::make_unique<ScrollSession>(
      ScrollSession{Stitcher(std::move(*source->grab()), config), std::shared_ptr<FrameSource>(source)});
  (void)source->take_looks();
  Tally t;
  std::int64_t placed = 0;
  std::int64_t end = 0;
  const std::int64_t h = view.height();
  const std::int64_t reach = h - h / 12;
  // Whether the capture goes on is the page's to say, not the engine's: a capture that places every view the
  // page's rows can decide (from the last view it placed, or anywhere within what it kept) follows the views to
  // the end, or stalls where none can be decided.
  std::int64_t ideal_at = 0;
  std::int64_t ideal_end = 0;
  const auto follow = [&](const std::vector<std::int64_t>& looks) {
    for (const std::int64_t look : looks) {
      const std::int64_t shift = look - ideal_at;
      if (shift == 0) continue;
      const bool can =
          std::llabs(shift) <= reach
              ? decidable(view.look('a'), view.height(), view.scale(), std::min(look, ideal_at), std::llabs(shift))
              : look <= ideal_end && decidable(view.look('a'), view.height(), view.scale(), look, 0);
      if (!can) continue;
      ideal_at = look;
      ideal_end = std::max(ideal_end, look);
    }
  };
  while (!source->done()) {
    bool moved = false;
    const std::optional<ScrollStepKind> kind = scroll_step(state, &moved);
    if (!kind) break;
    const std::int64_t at = source->grabbed();
    std::uint64_t dy = 0;
    std::optional<std::int64_t> position;
    {
      const std::lock_guard lock(state.mutex);
      dy = state.record.last_step ? state.record.last_step->dy : 0;
      if (state.record.session) position = static_cast<std::int64_t>(state.record.session->stitcher.position());
    }
    const std::vector<std::int64_t> looks = source->take_looks();
    follow(looks);
    if (moved) {
      const bool right =
          position == at && (*kind != ScrollStepKind::Progress || static_cast<std::int64_t>(dy) == at - end);
      if (right) {
        ++t.placed;
      } else {
        ++t.wrong;
        ADD_FAILURE() << what << ": view at " << at << " placed at " << position.value_or(-1) << " dy " << dy;
      }
      ++t.decidable;
      placed = at;
      end = std::max(end, at);
      continue;
    }
    bool could = false;
    for (const std::int64_t look : looks) {
      const std::int64_t shift = look - placed;
      if (look > end + reach || shift == 0) continue;
      if (std::llabs(shift) <= reach) {
        could =
            could || decidable(view.look('a'), view.height(), view.scale(), std::min(look, placed), std::llabs(shift));
      } else {
        could = could || decidable(view.look('a'), view.height(), view.scale(), look, 0);
      }
    }
    if (could) ++t.decidable;
  }
  // The user stops at the end: the capture takes the last view.
  for (int i = 0; i < 2; ++i) (void)scroll_step(state);
  follow(source->take_looks());
  // A Page Down onto blank space or rows that repeat within reach stalls any capture: it may lose what it skipped.
  // Every other capture keeps the whole page.
  const bool stalled = ideal_end < source->reached();
  EXPECT_TRUE(deliver_on_stop(state));
  const std::lock_guard lock(state.mutex);
  const auto reached = static_cast<std::uint32_t>(source->reached());
  const std::uint32_t rows = reached + view.height();
  double kept = 0.0;
  if (state.record.image) {
    const RgbaImage& got = *state.record.image;
    const std::size_t row = 4ULL * got.width;
    std::size_t good = 0;
    for (std::uint32_t y = 0; y < std::min(got.height, rows); ++y) {
      const std::uint8_t* g = got.pixels.data() + y * row;
      if (rows_match(g, view.look('a').pixels.data() + y * row, got.width, view.spinner_columns()) ||
          rows_match(g, view.look('b').pixels.data() + y * row, got.width, view.spinner_columns())) {
        ++good;
      }
    }
    kept = static_cast<double>(good) / std::max(got.height, rows);
  }
  t.captures = 1;
  t.kept.push_back(kept);
  t.kept_whole = kept >= 0.999 ? 1 : 0;
  t.went_on = stalled ? 0 : 1;
  t.went_on_whole = stalled ? 0 : t.kept_whole;
  return t;
}

std::vector<int> wheel(const View& v, int notch, int rest_every) {
  std::vector<int> m;
  for (int i = 0; i < int(v.max_offset()) / notch + 2; ++i) {
    m.push_back(notch);
    if (rest_every > 0 && i % rest_every == rest_every - 1) m.insert(m.end(), {0, 0});
  }
  return m;
}

struct Script {
  const char* name;
  Overlay overlay;
  std::vector<int> (*motions)(const View& v);
};

const Script kScripts[] = {
    {"wheel", {false, true, false}, [](const View& v) { return wheel(v, 54 * int(v.scale()), 0); }},
    {"wheel, looks alternate", {false, false, true}, [](const View& v) { return wheel(v, 54 * int(v.scale()), 0); }},
    // A spinner turning over the text; the user rests now and then.
    {"wheel, spinner", {true, true, false}, [](const View& v) { return wheel(v, 54 * int(v.scale()), 4); }},
    {"page down", {false, true, false}, [](const View& v) { return wheel(v, int(v.height() * 9 / 10), 0); }},
    // A fling past the view, back to where the capture stands, and on.
    {"fling and back",
     {false, true, false},
     [](const View& v) {
       const int k = 54 * int(v.scale());
       std::vector<int> m(4, k);
       const int fling = std::min(int(v.height()) * 3, int(v.max_offset()) - 4 * k);
       m.push_back(fling);
       for (int i = 0; i < fling / k + 1; ++i) m.push_back(-k);
       for (int i = 0; i < int(v.max_offset()) / k + 2; ++i) m.push_back(k);
       return m;
     }},
};

TEST_F(RenderedCorpus, CapturesThroughTheEngineKeepTheWholePage) {
  Tally all;
  for (const Script& script : kScripts) {
    Tally per;
    for (const char* family : kFamilies) {
      for (std::uint32_t scale : {1U, 2U}) {
        if (quick() && scale == 2) continue;
        const View view(family, scale, view_height(scale), script.overlay);
        const std::string what = std::string(script.name) + " " + family + " " + std::to_string(scale) + "x";
        const Tally t = capture(view, script.motions(view), what);
        per.add(t);
        if (t.kept_whole == 0)
          std::printf("  %s: kept %.1f%%%s\n", what.c_str(), 100.0 * t.kept.back(),
                      t.went_on ? "" : " (could not go on)");
      }
    }
    print_row(script.name, per);
    all.add(per);
  }
  print_row("captures, all", all);
  EXPECT_EQ(all.wrong, 0);
  EXPECT_GE(all.placed * 100, all.decidable * 95);
  // The goal is every capture that goes on keeping the whole page. A Page Down onto a table's repeated rows before
  // any step has shown what a thumb row is worth still waits on the small pages (the thumb's length alone leaves
  // room for two places), and loses the rest.
  EXPECT_GE(all.went_on_whole * 100, all.went_on * 95);
}

// Far views that were once placed at a wrong row, each on the pages it was found on (the small set the ctest entry
// renders, or the full set): a run of repeated table rows ended only by the image's last rows, and a view a row off
// across looks.
TEST_F(RenderedCorpus, FarViewsOnceMisplacedAreNot) {
  struct Case {
    const char* family;
    std::uint32_t scale;
    std::uint32_t page_height;  // of the 1x page the case was found on
    std::uint32_t start;
    std::uint32_t to;
    char look;
  };
  const Case cases[] = {
      {"table", 1, 1800, 382, 152, 'b'},  {"table", 1, 6000, 1911, 3698, 'a'}, {"table", 2, 6000, 1446, 355, 'a'},
      {"table", 2, 6000, 1446, 355, 'b'}, {"sparse", 1, 6000, 790, 998, 'b'},  {"sparse", 1, 6000, 1349, 1403, 'b'},
      {"chat", 1, 6000, 1761, 3307, 'a'}, {"chat", 1, 6000, 1761, 3307, 'b'},
  };
  int ran = 0;
  for (const Case& c : cases) {
    const View view(c.family, c.scale, view_height(c.scale), {});
    if (view.look('a').height != c.page_height * c.scale) continue;
    ++ran;
    const std::uint32_t h = view.height();
    Stitcher s(view.frame(c.start, 0, 'a'), StitchConfig{});
    std::uint32_t end = c.start;
    for (int k = 0; k < 4 && end + h / 2 <= view.max_offset(); ++k) {
      if (s.place(view.frame(end + h / 2, 0, 'a')).kind != Placement::Appended) break;
      end += h / 2;
    }
    const PlaceResult r = s.place(view.frame(c.to, 1, c.look));
    if (r.kind == Placement::Appended || r.kind == Placement::Inside) {
      EXPECT_EQ(static_cast<std::int64_t>(s.position()) + c.start, static_cast<std::int64_t>(c.to))
          << c.family << " " << c.scale << "x kept from " << c.start << ", view at " << c.to << " in look " << c.look;
    }
  }
  EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace varnel
