// The store side of a pin drag: one move of a pin and the snapshot text pushed for it, with four 4K pins pinned.
// "Delta" leaves out the images the page already holds (what the push sends); "Full" carries every image.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>

#include "src/pin/pin_state.h"

namespace {

using varnel::PinRecord;

// A data URL of the size a 3840 x 2160 screenshot's PNG takes in base64 (about 8 MB).
std::shared_ptr<const std::string> image_text() {
  std::string text = "data:image/png;base64,";
  std::mt19937 rng(7);
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  text.reserve(8 * 1024 * 1024);
  while (text.size() < 8 * 1024 * 1024) text.push_back(kB64[rng() % 64]);
  return std::make_shared<const std::string>(std::move(text));
}

void four_pins(varnel::PinState& state) {
  const auto image = image_text();
  for (int i = 1; i <= 4; ++i) {
    PinRecord pin;
    pin.id = "pin-" + std::to_string(i);
    pin.data_url = image;
    pin.width = 3840;
    pin.height = 2160;
    pin.bounds = {i * 100, i * 50, 1920, 1080};
    pin.z_index = i;
    state.pins[pin.id] = pin;
    state.sent_images[pin.id] = pin.image_version;
  }
}

void run(benchmark::State& bench, bool delta) {
  varnel::PinState state;
  four_pins(state);
  std::size_t bytes = 0;
  for (auto _ : bench) {
    varnel::PinPatch patch;
    patch.bounds = varnel::moved_bounds(state.pins["pin-2"].bounds, 3, 1);
    varnel::update_pin(state.pins, "pin-2", patch);
    varnel::PinSnapshot snapshot;
    snapshot.host_bounds = {0, 0, 3840, 2160};
    snapshot.language = "en";
    snapshot.pins = varnel::pins_by_z(state.pins);
    snapshot.revision = ++state.revision;
    const std::string text = varnel::pin_snapshot_json(snapshot, delta ? &state.sent_images : nullptr).dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  bench.counters["bytes_per_move"] = static_cast<double>(bytes);
}

void BM_PinMoveSnapshotDelta(benchmark::State& bench) { run(bench, true); }
void BM_PinMoveSnapshotFull(benchmark::State& bench) { run(bench, false); }

}  // namespace

BENCHMARK(BM_PinMoveSnapshotDelta)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PinMoveSnapshotFull)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
