// The scrolling capture's per-step costs at 1080p: the overlap search, an append, and the preview.
#include <benchmark/benchmark.h>

#include <random>

#include "src/scroll/stitcher.h"

namespace {

using varnel::RgbaImage;

// A page of text-like lines, 1920 wide.
std::vector<std::uint8_t> page(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4, 255);
    std::mt19937 rng(5);
    for (std::uint32_t y0 = 0; y0 + 12 < height; y0 += 18) {
        for (std::uint32_t x = 20; x + 8 < width; x += 6) {
            const std::uint32_t pattern = rng();
            if ((pattern & 7U) == 0) continue;
            for (std::uint32_t cy = 0; cy < 11; ++cy) {
                for (std::uint32_t cx = 0; cx < 5; ++cx) {
                    const bool ink = ((pattern & 16U) && cx == 0) || ((pattern & 32U) && cx == 4) ||
                                     ((pattern & 64U) && cy == 6) || ((pattern & 128U) && cy == 10);
                    if (!ink) continue;
                    std::uint8_t* p = px.data() + ((static_cast<std::size_t>(y0) + cy) * width + x + cx) * 4;
                    p[0] = p[1] = p[2] = 30;
                }
            }
        }
    }
    return px;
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
BENCHMARK(BM_FindOverlap1080p)->Arg(120)->Arg(121)->Unit(benchmark::kMillisecond);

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

}  // namespace

BENCHMARK_MAIN();
