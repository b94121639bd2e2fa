// The scrolling capture's per-step costs at 1080p: the overlap search, an append, and the preview.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <random>
#include <vector>

#include <deque>
#include <memory>
#include <mutex>

#include "src/scroll/scroll_engine.h"
#include "src/scroll/scroll_state.h"
#include "src/scroll/stitcher.h"

namespace {

using varnel::RgbaImage;

// One glyph-like mark of 5 x 11 pixels at (x, y0): `pattern` picks which of its four strokes are inked.
void draw_glyph(std::vector<std::uint8_t>& px, std::uint32_t width, std::uint32_t x, std::uint32_t y0,
                std::uint32_t pattern) {
  for (std::uint32_t cy = 0; cy < 11; ++cy) {
    for (std::uint32_t cx = 0; cx < 5; ++cx) {
      const bool ink = ((pattern & 16U) && cx == 0) || ((pattern & 32U) && cx == 4) || ((pattern & 64U) && cy == 6) ||
                       ((pattern & 128U) && cy == 10);
      if (!ink) continue;
      std::uint8_t* p = px.data() + ((static_cast<std::size_t>(y0) + cy) * width + x + cx) * 4;
      p[0] = p[1] = p[2] = 30;
    }
  }
}

// A page of text-like lines, 1920 wide.
std::vector<std::uint8_t> page(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4, 255);
  std::mt19937 rng(5);
  for (std::uint32_t y0 = 0; y0 + 12 < height; y0 += 18) {
    for (std::uint32_t x = 20; x + 8 < width; x += 6) {
      const std::uint32_t pattern = rng();
      if ((pattern & 7U) == 0) continue;
      draw_glyph(px, width, x, y0, pattern);
    }
  }
  return px;
}

// The calling thread's processor time: the matcher's cost on one core, which other programs' turns on a shared
// machine do not inflate.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

RgbaImage frame(const std::vector<std::uint8_t>& p, std::uint32_t width, std::uint32_t offset, std::uint32_t h) {
  RgbaImage f;
  f.width = width;
  f.height = h;
  const std::size_t row = 4ULL * width;
  f.pixels.assign(p.begin() + static_cast<std::ptrdiff_t>(row * offset),
                  p.begin() + static_cast<std::ptrdiff_t>(row * (offset + h)));
  return f;
}

void BM_FindOverlap1080p(benchmark::State& state) {
  const auto p = page(1920, 4000);
  const RgbaImage a = frame(p, 1920, 0, 1080);
  const RgbaImage b = frame(p, 1920, static_cast<std::uint32_t>(state.range(0)), 1080);
  for (auto _ : state) benchmark::DoNotOptimize(varnel::find_overlap(a, b));
}
// 0: unchanged; 120, 121: wheel steps; 960: a Page Down; 2500: a fling with no overlap at all.
BENCHMARK(BM_FindOverlap1080p)->Arg(0)->Arg(120)->Arg(121)->Arg(960)->Arg(2500)->Unit(benchmark::kMillisecond);

// Sixty steps down a 12000-row page of 1080-row views, each a motion drawn from `motions`, back to the top at
// the end: the (from, to) offsets of the two views.
std::vector<std::pair<std::uint32_t, std::uint32_t>> mixed_steps(std::uint32_t seed,
                                                                 const std::array<std::uint32_t, 7>& motions) {
  std::mt19937 rng(seed);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::uint32_t at = 0;
  for (int i = 0; i < 60; ++i) {
    const std::uint32_t next = std::min<std::uint32_t>(12000 - 1080, at + motions[rng() % motions.size()]);
    pairs.emplace_back(at, next);
    at = next == 12000 - 1080 ? 0 : next;
  }
  return pairs;
}

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// A capture's worth of steps of mixed sizes (wheel, trackpad, Page Down, back): the 95th percentile of one
// call's processor time, one core, with the kernel's time for the page faults the call takes (frames freshly
// made for every call, as the engine's are), and those faults per call.
void BM_FindOverlapSteps1080p(benchmark::State& state) {
  const auto p = page(1920, 12000);
  const auto pairs = mixed_steps(11, {0, 3, 40, 120, 121, 360, 960});
  std::vector<double> ms;
  long faults = 0;
  for (auto _ : state) {
    for (const auto& [from, to] : pairs) {
      const RgbaImage a = frame(p, 1920, from, 1080);
      const RgbaImage b = frame(p, 1920, to, 1080);
      const long f0 = minor_faults();
      const double t0 = cpu_ms();
      benchmark::DoNotOptimize(varnel::find_overlap(a, b));
      ms.push_back(cpu_ms() - t0);
      faults += minor_faults() - f0;
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  state.counters["max_ms"] = ms.back();
  state.counters["faults_per_call"] = static_cast<double>(faults) / static_cast<double>(ms.size());
}
BENCHMARK(BM_FindOverlapSteps1080p)->Unit(benchmark::kMillisecond)->Iterations(3);

// A table of 24-row lines, 1920 wide, with runs of 4 to `longest` equal lines between lines of their own: the
// matcher has to tell shifts apart that differ by whole lines.
std::vector<std::uint8_t> table_page(std::uint32_t width, std::uint32_t height, std::uint32_t longest) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4, 255);
  std::mt19937 rng(7);
  const auto glyphs = [&](std::uint32_t y0, std::uint32_t x0, std::uint32_t x1, std::uint32_t seed) {
    std::mt19937 g(seed);
    for (std::uint32_t x = x0; x + 8 < x1; x += 6) {
      const std::uint32_t pattern = g();
      if ((pattern & 3U) == 0) continue;
      draw_glyph(px, width, x, y0, pattern);
    }
  };
  std::uint32_t run = 0;
  for (std::uint32_t y0 = 0; y0 + 24 <= height; y0 += 24) {
    if (run == 0 && rng() % 4 == 0) run = 4 + rng() % (longest - 3);
    const std::uint32_t seed = run > 0 ? 1 : rng();
    if (run > 0) --run;
    glyphs(y0 + 6, 20, 400, seed);
    glyphs(y0 + 6, 800, 1000, seed + 1);
    glyphs(y0 + 6, 1400, 1480, seed + 2);
    std::uint8_t* line = px.data() + (static_cast<std::size_t>(y0) + 23) * width * 4;
    std::fill(line, line + 4ULL * width, std::uint8_t{220});
  }
  return px;
}

// The steps of a capture of that table (wheel, trackpad, Page Down): the 95th percentile of one call. Runs of up
// to 12 lines (a fifth of the view) and of up to 30 (two thirds of it).
void BM_FindOverlapTableSteps1080p(benchmark::State& state) {
  const auto p = table_page(1920, 12000, static_cast<std::uint32_t>(state.range(0)));
  const auto pairs = mixed_steps(13, {0, 17, 54, 120, 121, 360, 960});
  std::vector<double> ms;
  int exact = 0;
  int wrong = 0;
  for (auto _ : state) {
    for (const auto& [from, to] : pairs) {
      const RgbaImage a = frame(p, 1920, from, 1080);
      const RgbaImage b = frame(p, 1920, to, 1080);
      const double t0 = cpu_ms();
      const varnel::Overlap o = varnel::find_overlap(a, b);
      ms.push_back(cpu_ms() - t0);
      if (o.found() && to >= from && o.dy == to - from)
        ++exact;
      else if (o.found())
        ++wrong;
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  state.counters["max_ms"] = ms.back();
  // Of one pass's 60 steps: placed at the true shift, and placed wrongly.
  state.counters["exact"] = exact / static_cast<double>(state.iterations());
  state.counters["wrong"] = wrong / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindOverlapTableSteps1080p)->Arg(12)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(3);

// Appends of 120 rows (under a 30-row footer) as one capture grows to 15,000 rows of 1920, each followed by the
// preview PNG the panel shows, as the engine makes them: the median and 95th percentile of the appends with their
// previews past 14,000 rows against those of the first 2,000, in wall time (what the panel waits for, with the
// machine's other work), and past 14,000 rows the 95th percentile of the calling thread's processor time and of
// its page faults, for the append and for the preview alone.
void BM_AppendGrowing1080p(benchmark::State& state) {
  const auto p = page(1920, 4000);
  varnel::StitchConfig config;
  std::vector<double> early;
  std::vector<double> late;
  std::vector<double> append_cpu;
  std::vector<double> preview_cpu;
  std::vector<double> append_faults;
  std::vector<double> preview_faults;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    varnel::Stitcher s(frame(p, 1920, 0, 1080), config);
    while (s.height() + 120 <= 15000) {
      RgbaImage next = frame(p, 1920, 120, 1080);
      const auto t0 = Clock::now();
      const double c0 = cpu_ms();
      const long f0 = minor_faults();
      benchmark::DoNotOptimize(s.append_rows(std::move(next), 120, 30));
      const double c1 = cpu_ms();
      const long f1 = minor_faults();
      benchmark::DoNotOptimize(varnel::stitcher_thumbnail(s));
      const double c2 = cpu_ms();
      const long f2 = minor_faults();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (s.height() <= 2000) early.push_back(ms);
      if (s.height() <= 14000) continue;
      late.push_back(ms);
      append_cpu.push_back(c1 - c0);
      preview_cpu.push_back(c2 - c1);
      append_faults.push_back(static_cast<double>(f1 - f0));
      preview_faults.push_back(static_cast<double>(f2 - f1));
    }
  }
  const auto at = [](std::vector<double>& v, std::size_t pct) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * pct / 100)];
  };
  state.counters["early_median_ms"] = at(early, 50);
  state.counters["late_median_ms"] = at(late, 50);
  state.counters["late_p95_ms"] = at(late, 95);
  state.counters["late_max_ms"] = at(late, 100);
  state.counters["append_cpu_p95_ms"] = at(append_cpu, 95);
  state.counters["preview_cpu_p95_ms"] = at(preview_cpu, 95);
  state.counters["append_faults_p95"] = at(append_faults, 95);
  state.counters["preview_faults_p95"] = at(preview_faults, 95);
}
BENCHMARK(BM_AppendGrowing1080p)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_StepAppendAndThumbnail(benchmark::State& state) {
  const auto p = page(1920, 4000);
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  varnel::StitchConfig config;
  for (auto _ : state) {
    state.PauseTiming();
    varnel::Stitcher s(frame(p, 1920, 0, 1080), config);
    // Grow to the height under test first.
    for (std::uint32_t h = 1080; h + 120 <= rows; h += 120) (void)s.append_rows(frame(p, 1920, 120, 1080), 120);
    RgbaImage next = frame(p, 1920, 120, 1080);
    state.ResumeTiming();
    (void)s.append_rows(std::move(next), 120);
    benchmark::DoNotOptimize(varnel::stitcher_thumbnail(s));
  }
}
BENCHMARK(BM_StepAppendAndThumbnail)->Arg(1080)->Arg(8000)->Arg(15000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Frames handed out one by one, made before the step is timed.
class QueuedFrames final : public varnel::FrameSource {
 public:
  void push(RgbaImage f) {
    const std::lock_guard lock(m_mutex);
    m_frames.push_back(std::move(f));
  }
  void advance() override {}
  varnel::Result<RgbaImage> grab() const override {
    const std::lock_guard lock(m_mutex);
    RgbaImage f = std::move(m_frames.front());
    m_frames.pop_front();
    return f;
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::deque<RgbaImage> m_frames;
};

// One engine step at 1080p through scroll_step, as a capture makes it, on one core: the calling thread's processor
// time of a step whose frame is placed (a wheel step of 120 rows, 0) and of a step whose frames cannot be placed
// (1), once the capture keeps about 6,000 rows. The refused steps follow a jump 3,000 rows past what is kept, the
// page going on by a few rows a frame: each of a step's two looks is compared with the last placed frame, five
// references of the kept image (three just above it, two swept) and the last lost frame, as after a fling. The
// frames are made before each step, outside the time; median, 95th percentile and maximum of 80 steps. With 2 the
// refused view stays where the jump took it (the user stopped after a fling).
void BM_EngineStep1080p(benchmark::State& state) {
  const bool refused = state.range(0) >= 1;
  const std::uint32_t pace = state.range(0) == 2 ? 0 : 1;
  const auto p = page(1920, 12000);
  std::vector<double> ms;
  for (auto _ : state) {
    auto source = std::make_shared<QueuedFrames>();
    varnel::ScrollState scroll;
    varnel::StitchConfig config;
    config.settle_ms = 0;
    scroll.record.phase = varnel::ScrollPhase::Capturing;
    scroll.record.session = std::make_unique<varnel::ScrollSession>(varnel::ScrollSession{
        varnel::Stitcher(frame(p, 1920, 0, 1080), config), std::shared_ptr<varnel::FrameSource>(source)});
    std::uint32_t at = 0;
    // Kept: about 6,000 rows, placed by wheel steps.
    for (int i = 0; i < 40; ++i) {
      at += 120;
      source->push(frame(p, 1920, at, 1080));
      source->push(frame(p, 1920, at, 1080));
      if (varnel::scroll_step(scroll) == varnel::ScrollStepKind::Progress) (void)source->grab();
    }
    for (int i = 0; i < 40; ++i) {
      if (refused) {
        source->push(frame(p, 1920, at + 3000 + pace * 7 * static_cast<std::uint32_t>(i), 1080));
        source->push(frame(p, 1920, at + 3000 + pace * (7 * static_cast<std::uint32_t>(i) + 3), 1080));
      } else {
        at += 120;
        source->push(frame(p, 1920, at, 1080));
        source->push(frame(p, 1920, at, 1080));
      }
      const double t0 = cpu_ms();
      const std::optional<varnel::ScrollStepKind> kind = varnel::scroll_step(scroll);
      ms.push_back(cpu_ms() - t0);
      benchmark::DoNotOptimize(kind);
      // A placed step used one of its two frames: the other is dropped so the next step starts fresh.
      if (kind == varnel::ScrollStepKind::Progress) (void)source->grab();
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_EngineStep1080p)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
