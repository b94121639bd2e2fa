// The scrolling capture scored on real documents: renders of real text and pictures (tests/fixtures/scroll, made
// by render_corpus.py) are scrolled by scripted motions and cut into frames the way a screen shows them (a fixed
// header and footer, a moving scrollbar thumb, a blinking caret, a spinner, anti-aliasing that differs between
// frames). Each script runs through the engine's own step, exactly as a live capture does; the delivered image
// is compared with the document the user scrolled over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/scroll/scroll_engine.h"
#include "src/scroll/scroll_state.h"
#include "src/scroll/stitcher.h"

namespace varnel {
namespace {

RgbaImage load(const std::string& name) {
  std::ifstream in(std::string(VARNEL_FIXTURES_DIR) + "/scroll/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  Result<RgbaImage> image = decode_png(bytes.str());
  return image ? std::move(*image) : RgbaImage{};
}

struct Look {
  bool bars = false;     // fixed header and footer, scrollbar thumb
  bool aa = false;       // every other frame drawn with colour fringes (subpixel against grey anti-aliasing)
  bool caret = false;    // a caret in the text that blinks
  bool spinner = false;  // a spinner in the header that turns every frame
  bool ring = false;     // a progress ring over the content, fixed on the screen, that turns every frame
};

// A document in a view: what a window shows at a scroll offset.
class View {
 public:
  View(const RgbaImage& page, const RgbaImage& header, const RgbaImage& footer, std::uint32_t height, Look look,
       std::uint32_t scale)
      : m_page(page), m_header(header), m_footer(footer), m_look(look), m_scale(scale), m_height(height) {
    m_head = look.bars ? header.height : 0;
    m_foot = look.bars ? footer.height : 0;
  }
  std::uint32_t content() const { return m_height - m_head - m_foot; }
  std::uint32_t scale() const { return m_scale; }
  const RgbaImage& page() const { return m_page; }
  std::uint32_t max_offset() const { return m_page.height - content(); }
  std::uint32_t width() const { return m_page.width; }
  // The columns the ring covers (none without one): it is on the screen, so it is in the image wherever rows were
  // appended under it.
  std::pair<std::uint32_t, std::uint32_t> ring_columns() const {
    if (!m_look.ring) return {0, 0};
    return {m_page.width / 2 - 20 * m_scale, m_page.width / 2 + 20 * m_scale};
  }

  RgbaImage frame(std::uint32_t offset, std::uint32_t n) const {
    RgbaImage f{m_page.width, m_height, std::vector<std::uint8_t>(4ULL * m_page.width * m_height)};
    const std::size_t row = 4ULL * m_page.width;
    if (m_head > 0) std::copy_n(m_header.pixels.begin(), row * m_head, f.pixels.begin());
    std::copy_n(m_page.pixels.begin() + static_cast<std::ptrdiff_t>(row * offset), row * content(),
                f.pixels.begin() + static_cast<std::ptrdiff_t>(row * m_head));
    if (m_foot > 0) {
      std::copy_n(m_footer.pixels.begin(), row * m_foot,
                  f.pixels.begin() + static_cast<std::ptrdiff_t>(row * (m_head + content())));
    }
    if (m_look.aa && n % 2 == 1) fringe(f);
    if (m_look.caret && n % 2 == 0) {
      const std::int64_t y = static_cast<std::int64_t>(m_head) + 300 * m_scale - offset;
      fill(f, 60 * m_scale, y, 2 * m_scale, 16 * m_scale, 20, 20, 20);
    }
    if (m_look.spinner && m_head > 0) {
      const std::uint8_t shade = static_cast<std::uint8_t>(60 + 24 * (n % 8));
      fill(f, m_page.width - 200 * m_scale, 4 * m_scale, 12 * m_scale, 12 * m_scale, shade, 255 - shade, 128);
    }
    if (m_look.ring) {
      // A ring of 40 x 40 (logical) pixels turning over the middle of the text: one quarter of it dark.
      const std::int64_t size = 40 * m_scale;
      const std::int64_t x0 = m_page.width / 2 - size / 2;
      const std::int64_t y0 = static_cast<std::int64_t>(m_head + content() / 3);
      const std::uint32_t quarter = n % 4;
      for (std::uint32_t q = 0; q < 4; ++q) {
        const std::uint8_t shade = q == quarter ? 40 : 200;
        fill(f, x0 + (q % 2) * size / 2, y0 + (q / 2) * size / 2, size / 2, size / 2, shade, shade, 255);
      }
    }
    if (m_look.bars) {
      const std::uint32_t thumb = std::max<std::uint32_t>(20, content() * content() / m_page.height);
      const std::uint32_t y = m_head + offset * (content() - thumb) / std::max<std::uint32_t>(1, max_offset());
      fill(f, m_page.width - 6 * m_scale, y, 4 * m_scale, thumb, 150, 150, 150);
    }
    return f;
  }

  // The document as a whole capture of it should come out: header, the rows scrolled over, footer.
  RgbaImage whole(std::uint32_t last_offset) const {
    const std::uint32_t rows = m_head + last_offset + content() + m_foot;
    RgbaImage f{m_page.width, rows, {}};
    const std::size_t row = 4ULL * m_page.width;
    f.pixels.insert(f.pixels.end(), m_header.pixels.begin(), m_header.pixels.begin() + row * m_head);
    f.pixels.insert(f.pixels.end(), m_page.pixels.begin(),
                    m_page.pixels.begin() + static_cast<std::ptrdiff_t>(row * (last_offset + content())));
    f.pixels.insert(f.pixels.end(), m_footer.pixels.begin(), m_footer.pixels.begin() + row * m_foot);
    return f;
  }

 private:
  static void fill(RgbaImage& f, std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, std::uint8_t r,
                   std::uint8_t g, std::uint8_t b) {
    for (std::int64_t y = std::max<std::int64_t>(0, y0); y < std::min<std::int64_t>(f.height, y0 + h); ++y) {
      for (std::int64_t x = std::max<std::int64_t>(0, x0); x < std::min<std::int64_t>(f.width, x0 + w); ++x) {
        std::uint8_t* p = f.pixels.data() + (static_cast<std::size_t>(y) * f.width + x) * 4;
        p[0] = r;
        p[1] = g;
        p[2] = b;
      }
    }
  }
  void fringe(RgbaImage& f) const {
    for (std::uint32_t y = m_head; y < m_head + content(); ++y) {
      std::uint8_t* row = f.pixels.data() + static_cast<std::size_t>(y) * f.width * 4;
      for (std::uint32_t x = f.width - 1; x > 0; --x) {
        std::uint8_t* p = row + x * 4;
        const int edge = int(p[1]) - int(p[-3]);
        if (edge > 30 || edge < -30) {
          p[0] = static_cast<std::uint8_t>(std::clamp(int(p[0]) + (edge > 0 ? 14 : -14), 0, 255));
          p[2] = static_cast<std::uint8_t>(std::clamp(int(p[2]) - (edge > 0 ? 14 : -14), 0, 255));
        }
      }
    }
  }

  const RgbaImage& m_page;
  const RgbaImage& m_header;
  const RgbaImage& m_footer;
  Look m_look;
  std::uint32_t m_scale = 1;
  std::uint32_t m_height = 0;
  std::uint32_t m_head = 0;
  std::uint32_t m_foot = 0;
};

// The engine's frame source for a script of motions: each advance applies the next one.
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
    m_grabs_since.push_back(m_offset);
    return m_view.frame(static_cast<std::uint32_t>(m_offset), m_grabs++);
  }
  bool done() const {
    const std::lock_guard lock(m_mutex);
    return m_next >= m_motions.size();
  }
  std::int64_t grabbed() const { return m_grabbed; }
  // The offsets of the frames grabbed since the last call (a step may look twice).
  std::vector<std::int64_t> take_grabs() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_grabs_since, {});
  }
  // The farthest the user scrolled: the whole document a capture of this script should keep.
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
  mutable std::vector<std::int64_t> m_grabs_since;
  mutable std::uint32_t m_grabs = 0;
};

// Rows equal but for rendering noise (the same table row drawn at another place).
bool alike(const RgbaImage& page, std::int64_t y0, std::int64_t y1) {
  const std::size_t row = 4ULL * page.width;
  const std::uint8_t* a = page.pixels.data() + static_cast<std::size_t>(y0) * row;
  const std::uint8_t* b = page.pixels.data() + static_cast<std::size_t>(y1) * row;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < row; ++i) sum += static_cast<std::uint64_t>(std::abs(int(a[i]) - int(b[i])));
  return sum <= row;
}

// Whether anything could tell a movement by `shift` from offset `from` to `from + shift`: the rows both views
// share must carry content, and that run of rows must not stand anywhere else within a view's reach (runs of
// equal table rows, blank space).
bool decidable(const View& view, std::int64_t from, std::int64_t shift) {
  const RgbaImage& page = view.page();
  const std::int64_t start = from + shift;
  const std::int64_t shared = static_cast<std::int64_t>(view.content()) - shift;
  int content = 0;
  std::int64_t probe = 0;  // a row with content: most other places differ there at once
  for (std::int64_t y = start; y + 1 < start + shared; ++y) {
    if (alike(page, y, y + 1)) continue;
    if (content++ == 0) probe = y - start;
  }
  if (content < 6 * static_cast<int>(view.scale())) return false;
  const auto n = static_cast<std::int64_t>(page.height);
  for (std::int64_t k = -static_cast<std::int64_t>(view.content()); k <= view.content(); ++k) {
    if (k == 0 || start + k < 0 || start + k + shared > n || !alike(page, start + probe, start + k + probe)) continue;
    std::int64_t y = 0;
    while (y < shared && alike(page, start + y, start + k + y)) ++y;
    if (y == shared) return false;
  }
  return true;
}

// How far apart the page shows the same rows twice (its repeated picture): the commonest distance, 600 rows or
// more, between two equal rows that are not blank.
std::int64_t repeat_distance(const RgbaImage& page) {
  const std::size_t row = 4ULL * page.width;
  std::map<std::uint64_t, std::vector<std::int64_t>> rows;
  for (std::uint32_t y = 0; y < page.height; ++y) {
    const std::uint8_t* p = page.pixels.data() + y * row;
    if (std::all_of(p, p + row, [&](std::uint8_t v) { return v == p[0] || v == 255; })) continue;
    std::uint64_t hash = 1469598103934665603ULL;
    for (std::size_t i = 0; i < row; ++i) hash = (hash ^ p[i]) * 1099511628211ULL;
    rows[hash].push_back(y);
  }
  std::map<std::int64_t, int> distances;
  for (const auto& [hash, ys] : rows) {
    for (std::size_t i = 0; i < ys.size(); ++i) {
      for (std::size_t j = i + 1; j < ys.size(); ++j) {
        if (ys[j] - ys[i] >= 600) ++distances[ys[j] - ys[i]];
      }
    }
  }
  std::int64_t best = 0;
  int count = 0;
  for (const auto& [d, n] : distances) {
    if (n > count) best = d, count = n;
  }
  return best;
}

struct Score {
  int undecidable = 0;  // steps refused whose overlap holds nothing that tells the shift
  int steps = 0;        // steps whose frame overlaps the last placed one enough to be placed (or did not move)
  int exact = 0;        // of those, placed at the true shift (or kept as unmoved when it did not move)
  int wrong = 0;        // placed at a wrong shift, anywhere
  int refused = 0;      // of those, not placed
  double kept = 1.0;    // share of the scrolled-over document the delivered image holds, row for row
};

// Equal but for what the frames add to the page: colour fringes (within 16 levels) and a caret, a thumb or a
// spinner (a few pixels of the row).
bool rows_match(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes,
                std::pair<std::uint32_t, std::uint32_t> skip = {0, 0}) {
  std::size_t off = 0;
  for (std::size_t i = 0; i < bytes; i += 4) {
    if (i / 4 >= skip.first && i / 4 < skip.second) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(int(a[i + c]) - int(b[i + c])) > 16) {
        ++off;
        break;
      }
    }
  }
  return off * 4 * 50 <= bytes;
}

Score run(const View& view, const std::vector<int>& motions) {
  auto source = std::make_shared<ScriptedSource>(view, motions);
  ScrollState state;
  StitchConfig config;
  config.settle_ms = 0;
  state.record.phase = ScrollPhase::Capturing;
  state.record.session = std::make_unique<ScrollSession>(
      ScrollSession{Stitcher(std::move(*source->grab()), config), std::shared_ptr<FrameSource>(source)});
  (void)source->take_grabs();  // the first frame is no step's look
  Score s;
  std::int64_t placed = 0;  // where the frame the engine goes on from stands
  std::int64_t end = 0;     // where the lowest placed frame stands: the kept rows end a view below it
  // Enough overlap to place a frame: a twelfth of the content rows (a Page Down leaves more).
  const std::int64_t reach = view.content() - view.content() / 12;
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
    const std::vector<std::int64_t> looks = source->take_grabs();
    if (moved) {
      // Placed, appended or within the kept rows: it stands where the engine says, and adds what lay below.
      const bool right =
          position == at && (*kind != ScrollStepKind::Progress || static_cast<std::int64_t>(dy) == at - end);
      ++(right ? s.exact : s.wrong);
      ++s.steps;
      placed = at;
      end = std::max(end, at);
      continue;
    }
    // Not placed: was any frame of the step placeable (it overlaps what is kept), and could anything have
    // placed it?
    bool placeable = false;
    bool could = false;
    bool still = false;
    for (const std::int64_t look : looks) {
      if (look > end + reach) continue;
      placeable = true;
      const std::int64_t t = look - placed;
      still = still || t == 0;
      if (t != 0 && std::abs(t) <= reach) {
        could = could || decidable(view, std::min(look, placed), std::abs(t));
      } else if (t != 0) {
        could = could || decidable(view, look, 0);
      }
    }
    if (!placeable) continue;
    ++s.steps;
    if (still && !could)
      ++(*kind == ScrollStepKind::NoProgress ? s.exact : s.refused);  // unmoved: nothing to place, nothing wrong
    else if (!could)
      ++s.undecidable;
    else
      ++s.refused;
  }
  EXPECT_TRUE(deliver_on_stop(state));
  // Against the whole document the user scrolled over, however far the engine got.
  const RgbaImage truth = view.whole(static_cast<std::uint32_t>(source->reached()));
  const std::lock_guard lock(state.mutex);
  if (!state.record.image) return s.kept = 0.0, s;
  const RgbaImage& got = *state.record.image;
  const std::size_t row = 4ULL * got.width;
  std::size_t good = 0;
  for (std::uint32_t y = 0; y < std::min(got.height, truth.height); ++y) {
    if (rows_match(got.pixels.data() + y * row, truth.pixels.data() + y * row, row, view.ring_columns())) ++good;
  }
  s.kept = static_cast<double>(good) / std::max(got.height, truth.height);
  return s;
}

std::vector<int> repeat(int motion, int times) { return std::vector<int>(static_cast<std::size_t>(times), motion); }

std::vector<int> random_motions(unsigned seed, int lo, int hi, int times) {
  std::mt19937 rng(seed);
  std::vector<int> out;
  for (int i = 0; i < times; ++i) out.push_back(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)));
  return out;
}

struct Script {
  const char* name;
  Look look;
  std::vector<int> (*motions)(const View& view, std::uint32_t scale);
};

const Script kScripts[] = {
    {"wheel",
     {true, true, true, true},
     [](const View& v, std::uint32_t k) {
       return repeat(54 * static_cast<int>(k), int(v.max_offset() / (54 * k)) + 2);
     }},
    {"smooth",
     {false, true, false, false},
     [](const View& v, std::uint32_t k) {
       return random_motions(5, 2 * int(k), 40 * int(k), int(v.max_offset() / (21 * k)) + 2);
     }},
    {"trackpad",
     {true, false, true, true},
     [](const View& v, std::uint32_t k) {
       std::vector<int> m = random_motions(9, -4 * int(k), 32 * int(k), int(v.max_offset() / (14 * k)) + 4);
       for (std::size_t i = 7; i < m.size(); i += 11) m[i] = 0;  // the fingers rest
       return m;
     }},
    {"page_down",
     {true, true, false, false},
     [](const View& v, std::uint32_t) {
       return repeat(int(v.content() * 9 / 10), int(v.max_offset() * 10 / (v.content() * 9)) + 2);
     }},
    {"page_minus_lines",
     {false, false, true, false},
     [](const View& v, std::uint32_t k) {
       return repeat(int(v.content() - 54 * k), int(v.max_offset() / (v.content() - 54 * k)) + 2);
     }},
    // A fling past the view, then back to where the capture stands, and on: nothing of the page may be lost.
    {"fling_and_back",
     {true, true, true, true},
     [](const View& v, std::uint32_t k) {
       std::vector<int> m = repeat(54 * int(k), 4);
       m.push_back(int(v.content() * 3 / 2));
       m.push_back(-int(v.content() * 3 / 2) + 20 * int(k));
       for (int i = 0; i < int(v.max_offset() / (54 * k)); ++i) m.push_back(54 * int(k));
       return m;
     }},
    // A progress ring turning over the text, fixed on the screen: wheel steps, and pauses in which only the
    // ring changes.
    {"ring",
     {false, false, false, false, true},
     [](const View& v, std::uint32_t k) {
       std::vector<int> m;
       for (int i = 0; i < int(v.max_offset() / (54 * k)) + 2; ++i) {
         m.push_back(54 * int(k));
         if (i % 3 == 1) m.insert(m.end(), {0, 0});
       }
       return m;
     }},
    // A fling three views past what is kept, then wheel steps back up until the capture finds its place, and on
    // to the end.
    {"fling_past_and_back",
     {true, false, false, true},
     [](const View& v, std::uint32_t k) {
       std::vector<int> m = repeat(54 * int(k), 3);
       const int fling = std::min(int(v.content()) * 3, int(v.max_offset()) - 3 * 54 * int(k));
       m.push_back(fling);
       for (int i = 0; i < fling / (54 * int(k)) + 1; ++i) m.push_back(-54 * int(k));
       for (int i = 0; i < int(v.max_offset() / (54 * k)) + 2; ++i) m.push_back(54 * int(k));
       return m;
     }},
};

struct Corpus {
  const char* name;
  std::uint32_t scale;
  std::uint32_t view;
};

const Corpus kCorpus[] = {
    {"text", 1, 600},   {"man", 1, 600},   {"code", 1, 600},  {"dark", 1, 600},
    {"photos", 1, 600}, {"chat", 1, 600},  {"table", 1, 600}, {"sparse", 1, 600},
    {"repeat", 1, 600}, {"text", 2, 1100}, {"code", 2, 1100}, {"repeat", 2, 1100},
};

// Each class of document is a test of its own, so the classes run side by side (the program is run in shards).
class ScrollCorpus : public ::testing::TestWithParam<Corpus> {};

// The bars are shared by every class: decoded once.
const std::map<std::string, RgbaImage>& bars() {
  static const std::map<std::string, RgbaImage> all = [] {
    std::map<std::string, RgbaImage> m;
    for (const char* part : {"header-1x.png", "footer-1x.png", "header-2x.png", "footer-2x.png"}) m[part] = load(part);
    return m;
  }();
  return all;
}

TEST_P(ScrollCorpus, RealDocumentsAreCapturedWholeWithoutAWrongPlacement) {
#if defined(__SANITIZE_ADDRESS__)
  // Far too slow unoptimised under the sanitizers; the matcher's memory use is checked by the stitcher's tests.
  GTEST_SKIP() << "scored in the optimised build";
#endif
  const Corpus& c = GetParam();
  const std::string suffix = "-" + std::to_string(c.scale) + "x.png";
  const RgbaImage page = load(c.name + suffix);
  ASSERT_GT(page.height, c.view) << c.name;
  Score total;
  total.kept = 1.0;
  for (const Script& script : kScripts) {
    const View view(page, bars().at("header" + suffix), bars().at("footer" + suffix), c.view, script.look, c.scale);
    const Score s = run(view, script.motions(view, c.scale));
    EXPECT_EQ(s.wrong, 0) << c.name << " " << c.scale << "x " << script.name;
    // A step that nothing could place (a Page Down onto blank space or onto equal rows) loses what it
    // skipped; every other capture keeps the whole page.
    if (s.undecidable == 0) {
      EXPECT_EQ(s.kept, 1.0) << c.name << " " << c.scale << "x " << script.name;
    }
    total.steps += s.steps;
    total.exact += s.exact;
    total.wrong += s.wrong;
    total.refused += s.refused;
    total.undecidable += s.undecidable;
    total.kept = std::min(total.kept, s.kept);
  }
  // Of the steps the frames decide, nearly all are placed exactly.
  EXPECT_GE(total.exact * 100, 95 * (total.steps - total.undecidable)) << c.name << " " << c.scale << "x";
  std::printf("%-10s %6s %6s %6s %7s %11s %8s\n", "class", "steps", "exact", "false", "refused", "undecidable", "kept");
  std::printf("%-10s %6d %6d %6d %7d %11d %7.1f%%\n", (c.name + std::string(c.scale == 2 ? "@2x" : "")).c_str(),
              total.steps, total.exact, total.wrong, total.refused, total.undecidable, total.kept * 100.0);
}

INSTANTIATE_TEST_SUITE_P(Classes, ScrollCorpus, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<Corpus>& row) {
                           return std::string(row.param.name) + "_" + std::to_string(row.param.scale) + "x";
                         });

// Two views of a document at any offsets, of any height, either way: placed at the true shift or not at all. The
// listed pairs once went wrong: a view onto the cut-off feet of two similar lines among equal ones; two lines of
// code that differ in three characters; a photo moved one row farther than the views overlap.
TEST(ScrollCorpusPairs, ViewsAtRandomOffsetsAreNeverPlacedWrongly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "scored in the optimised build";
#endif
  struct Pair {
    const char* page;
    std::uint32_t height, from, to;
  };
  const Pair listed[] = {
      {"table-1x.png", 715, 438, 1285}, {"dark-1x.png", 420, 221, 617}, {"photos-1x.png", 318, 1000, 1300}};
  const auto cut = [](const RgbaImage& page, std::uint32_t offset, std::uint32_t height) {
    const std::size_t row = 4ULL * page.width;
    RgbaImage f{page.width, height, {}};
    f.pixels.assign(page.pixels.begin() + static_cast<std::ptrdiff_t>(row * offset),
                    page.pixels.begin() + static_cast<std::ptrdiff_t>(row * (offset + height)));
    return f;
  };
  const auto check = [&](const RgbaImage& page, const std::string& name, std::uint32_t h, std::uint32_t from,
                         std::uint32_t to) {
    const Overlap o = find_overlap(cut(page, from, h), cut(page, to, h));
    const std::int64_t truth = static_cast<std::int64_t>(to) - from;
    if (o.kind == OverlapKind::Found) {
      EXPECT_EQ(static_cast<std::int64_t>(o.dy), truth) << name << " " << h << " " << from << " to " << to;
    } else if (o.kind == OverlapKind::Backward) {
      EXPECT_EQ(-static_cast<std::int64_t>(o.dy), truth) << name << " " << h << " " << from << " to " << to;
    }
    return o.kind == OverlapKind::Found || o.kind == OverlapKind::Backward;
  };
  for (const Pair& p : listed) check(load(p.page), p.page, p.height, p.from, p.to);
  // The same picture twice, far apart: a view onto the second is never taken for a neighbour of a view onto the
  // first, unless the two views hold nothing but the picture where the placement would overlap them (then no
  // pixel tells them apart, and only the frames in between can: the engine's test covers that).
  for (const char* name : {"repeat-1x.png", "repeat-2x.png"}) {
    const RgbaImage page = load(name);
    const std::int64_t apart = repeat_distance(page);
    ASSERT_GT(apart, 600) << name;
    int placed = 0;
    int tried = 0;
    int alike_only = 0;
    for (std::uint32_t h : {400U, 700U}) {
      for (std::int64_t from = 0; from + apart + h < page.height; from += 61) {
        for (std::int64_t e = -static_cast<std::int64_t>(h) + 20; e < static_cast<std::int64_t>(h) - 20; e += 37) {
          const std::int64_t to = from + apart + e;
          if (to < 0 || to + h > page.height) continue;
          ++tried;
          const Overlap o = find_overlap(cut(page, static_cast<std::uint32_t>(from), h),
                                         cut(page, static_cast<std::uint32_t>(to), h));
          if (o.kind != OverlapKind::Found && o.kind != OverlapKind::Backward) continue;
          ++placed;
          const std::int64_t claimed = o.kind == OverlapKind::Found ? std::int64_t{o.dy} : -std::int64_t{o.dy};
          // The rows the placement says the views share, compared on the page itself.
          bool same = true;
          for (std::int64_t y = std::max<std::int64_t>(0, claimed); y < h + std::min<std::int64_t>(0, claimed) && same;
               ++y) {
            same = alike(page, from + y, to + y - claimed);
          }
          if (same) {
            ++alike_only;
          } else {
            ADD_FAILURE() << name << " " << h << " " << from << " to " << to << " placed at " << claimed;
          }
        }
      }
    }
    std::printf("%-14s far apart: %d of %d placed, all where the views are alike row for row: %d\n", name, placed,
                tried, alike_only);
  }
  for (const char* name : {"table-1x.png", "chat-1x.png", "sparse-1x.png", "text-1x.png", "code-2x.png"}) {
    const RgbaImage page = load(name);
    ASSERT_GT(page.height, 1200U) << name;
    std::mt19937 rng(3);
    int placed = 0;
    for (int i = 0; i < 150; ++i) {
      const std::uint32_t h = 300 + rng() % 500;
      const std::uint32_t from = rng() % (page.height - h);
      // A third are small steps; the rest anything up to a view's height either way, and beyond.
      const int delta =
          i % 3 == 0 ? static_cast<int>(rng() % 60) : static_cast<int>(rng() % (2 * h)) - static_cast<int>(h);
      const auto to =
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{from} + delta, 0, page.height - h));
      placed += check(page, name, h, from, to) ? 1 : 0;
    }
    std::printf("%-14s %d of 150 placed\n", name, placed);
  }
}

}  // namespace
}  // namespace varnel
