// In-process capture on the X server named by DISPLAY (bench/capture_vs_tools.py runs it on a screen of known
// content): freeze_displays against its floor, the grab through MIT-SHM plus the pixel conversion, and the first
// capture of a fresh process (cold buffers and encoder), the one a user waits for after a hotkey at rest.

#include "native/screen_grab.h"
#include "src/capture/capture.h"
#include "src/image/png_writer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

bool screen(benchmark::State& state, varnel::native::ScreenSize& size) {
  const auto s = varnel::native::ScreenGrabber::shared().screen_size();
  if (!s) {
    state.SkipWithError("no X server (DISPLAY)");
    return false;
  }
  size = *s;
  return true;
}

// The first capture in the process: run this one alone in a fresh process (--benchmark_filter=Cold), once per
// process; capture_vs_tools.py does that several times and reports the median.
// Nothing is touched before it, not even the grabber's X connection.
void BM_FreezeDisplaysCold(benchmark::State& state) {
  for (auto _ : state) {
    const auto frames = varnel::freeze_displays();
    if (frames.empty()) {
      state.SkipWithError("nothing frozen");
      return;
    }
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK(BM_FreezeDisplaysCold)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole operation as a page's PNG needs it: every display grabbed, encoded as PNG and made a data URL.
void BM_FreezeDisplays(benchmark::State& state) {
  varnel::native::ScreenSize size;
  if (!screen(state, size)) return;
  std::size_t url_bytes = 0;
  for (auto _ : state) {
    const auto frames = varnel::freeze_displays();
    if (frames.empty()) {
      state.SkipWithError("nothing frozen");
      return;
    }
    for (const auto& frame : frames) {
      if (const auto url = frame.png->data_url()) url_bytes = url->size();
    }
    benchmark::DoNotOptimize(frames);
  }
  state.counters["url_MB"] = static_cast<double>(url_bytes) / 1e6;
  state.counters["pixels"] = static_cast<double>(size.width) * size.height;
}
BENCHMARK(BM_FreezeDisplays)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the pixels read through MIT-SHM and turned into RGB, nothing encoded.
void BM_FloorGrabAndConvert(benchmark::State& state) {
  varnel::native::ScreenSize size;
  if (!screen(state, size)) return;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size.width) * size.height * 3);
  for (auto _ : state) {
    varnel::native::ScreenGrabber::shared().grab(0, 0, size.width, size.height,
                                                 [&](const varnel::native::GrabbedPixels& p) {
                                                   auto* out = rgb.data();
                                                   for (std::int32_t y = 0; y < p.height; ++y) {
                                                     const auto* in = p.data + static_cast<std::size_t>(y) * p.stride;
                                                     for (std::int32_t x = 0; x < p.width; ++x, in += 4, out += 3) {
                                                       out[0] = in[2];
                                                       out[1] = in[1];
                                                       out[2] = in[0];
                                                     }
                                                   }
                                                 });
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_FloorGrabAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read alone.
void BM_GrabOnly(benchmark::State& state) {
  varnel::native::ScreenSize size;
  if (!screen(state, size)) return;
  for (auto _ : state)
    varnel::native::ScreenGrabber::shared().grab(
        0, 0, size.width, size.height,
        [](const varnel::native::GrabbedPixels& p) { benchmark::DoNotOptimize(p.data); });
}
BENCHMARK(BM_GrabOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encoding alone, on a copy of the screen.
void BM_EncodeDataUrl(benchmark::State& state) {
  varnel::native::ScreenSize size;
  if (!screen(state, size)) return;
  std::vector<std::uint8_t> frame;
  varnel::native::ScreenGrabber::shared().grab(
      0, 0, size.width, size.height, [&](const varnel::native::GrabbedPixels& p) {
        frame.assign(p.data, p.data + p.stride * static_cast<std::size_t>(p.height));
      });
  const varnel::PixelView view{frame.data(), size.width, size.height, static_cast<std::size_t>(size.width) * 4,
                               varnel::PixelLayout::Bgrx};
  for (auto _ : state) {
    auto url = varnel::encode_png_data_url(view);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_EncodeDataUrl)->Unit(benchmark::kMillisecond)->UseRealTime();

// The display list freeze_displays starts with (RandR monitors through the shim).
void BM_ListDisplays(benchmark::State& state) {
  for (auto _ : state) {
    auto displays = varnel::list_displays();
    benchmark::DoNotOptimize(displays);
  }
}
BENCHMARK(BM_ListDisplays)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of a scrolling capture: a 1280 x 720 region as RGBA.
void BM_CaptureRegion720p(benchmark::State& state) {
  varnel::native::ScreenSize size;
  if (!screen(state, size)) return;
  for (auto _ : state) {
    auto image = varnel::capture_region(100, 100, 1280, 720);
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_CaptureRegion720p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
