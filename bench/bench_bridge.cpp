// The page bridge, measured with a real web view: one page command whose answer is a string of 1 KiB or the PNG
// data URL of the whole screen (what an overlay waits for), from the page's invoke to the page holding the whole
// string (plus a small acknowledging command), against a plain memcpy of the same bytes as the physical floor.
// Needs an X display; the screen is captured at start, so run it on a 4K screen with real content
// (bench/capture_vs_tools.py does), or name a PNG file in VARNEL_BENCH_PNG to send instead.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/app.h"
#include "desktop/glib_ptr.h"
#include "src/app/packaged_context.h"
#include "src/capture/capture.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>bench</title>"
    "<script type=\"module\" src=\"/bench.js\"></script></head><body></body></html>";
// The page answers each run request with one command call and acknowledges the answer's length.
constexpr const char* kScript =
    "const ipc = window.__DESKTOP_IPC__;\n"
    "window.__bench = (n) => ipc.invoke('bench_answer', { size: n })\n"
    "  .then((v) => ipc.invoke('bench_done', { length: v.length }));\n"
    "ipc.invoke('bench_ready', {});\n";

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_ready = false;
std::uint64_t g_done = 0;
std::uint64_t g_last_length = 0;
std::map<std::size_t, nlohmann::json> g_answers;
// Argument 0 of the benchmarks stands for this answer: a PNG data URL of a whole screen.
std::string g_screen_url;
constexpr std::int64_t kScreen = 0;

// The PNG named by VARNEL_BENCH_PNG, else the screen frozen as a capture freezes it.
std::string screen_data_url() {
  if (const char* path = std::getenv("VARNEL_BENCH_PNG"); path != nullptr && *path != '\0') {
    gchar* raw = nullptr;
    gsize length = 0;
    if (g_file_get_contents(path, &raw, &length, nullptr) == FALSE) return {};
    const desktop::GCharPtr bytes(raw);
    const desktop::GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes.get()), length));
    return std::string("data:image/png;base64,") + encoded.get();
  }
  auto frames = varnel::freeze_displays();
  const auto url = frames.empty() || !frames.front().png ? nullptr : frames.front().png->data_url();
  return url ? *url : std::string();
}

std::size_t answer_size(std::int64_t arg) {
  return arg == kScreen ? g_screen_url.size() : static_cast<std::size_t>(arg);
}

desktop::AssetEntry entry(const std::string& text) {
  desktop::AssetEntry e;
  e.compressed = desktop::brotli_compress(text);
  e.size = text.size();
  return e;
}

void run_round_trips(benchmark::State& state) {
  const auto size = answer_size(state.range(0));
  auto window = desktop::get_window("bench");
  if (!window) {
    state.SkipWithError("no bench window");
    return;
  }
  std::string script = "window.__bench(" + std::to_string(state.range(0)) + ")";
  for (auto _ : state) {
    std::uint64_t before = 0;
    {
      std::lock_guard lock(g_mutex);
      before = g_done;
    }
    (void)window->eval(script);
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [&] { return g_done != before; });
    if (g_last_length != size) state.SkipWithError("answer arrived truncated");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}

// Argument: the answer's length in bytes, 0 for the screen's PNG data URL.
void BM_BridgeRoundTrip(benchmark::State& state) { run_round_trips(state); }
BENCHMARK(BM_BridgeRoundTrip)->Arg(1024)->Arg(kScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyFloor(benchmark::State& state) {
  const auto size = answer_size(state.range(0));
  std::vector<char> src(size, 'x');
  std::vector<char> dst(size);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), size);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_MemcpyFloor)->Arg(1024)->Arg(kScreen)->Unit(benchmark::kMillisecond);

bool handle(desktop::PageCall& call) {
  if (call.command == "bench_ready") {
    std::lock_guard lock(g_mutex);
    g_ready = true;
    g_changed.notify_all();
  } else if (call.command == "bench_answer") {
    const auto arg = call.args.value("size", std::int64_t{0});
    auto it = g_answers.find(static_cast<std::size_t>(arg));
    if (it == g_answers.end()) {
      it = g_answers
               .emplace(static_cast<std::size_t>(arg),
                        arg == kScreen ? nlohmann::json(g_screen_url) : nlohmann::json(std::string(arg, 'A')))
               .first;
    }
    call.responder.resolve(it->second);
    return true;
  } else if (call.command == "bench_done") {
    std::lock_guard lock(g_mutex);
    g_last_length = call.args.value("length", std::uint64_t{0});
    ++g_done;
    g_changed.notify_all();
  } else {
    return false;
  }
  call.responder.resolve(nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "bench_bridge needs an X display; run it under xvfb-run\n");
    return 0;
  }
  g_screen_url = screen_data_url();
  if (g_screen_url.empty()) {
    std::fprintf(stderr, "bench_bridge: no screen to send (capture failed or VARNEL_BENCH_PNG unreadable)\n");
    return 1;
  }
  std::fprintf(stderr, "bench_bridge: the screen's data URL holds %.2f MB\n",
               static_cast<double>(g_screen_url.size()) / 1e6);
  std::map<std::string, desktop::AssetEntry, std::less<>> files;
  files.emplace("/bench.html", entry(kPage));
  files.emplace("/bench.js", entry(kScript));
  desktop::AssetTable table(std::move(files), {desktop::sha256_source(kScript)});

  desktop::AppSetup setup;
  setup.context = varnel::packaged_context();
  setup.assets = std::make_shared<const desktop::AssetTable>(std::move(table));
  desktop::WindowOptions window;
  window.label = "bench";
  window.url = "/bench.html";
  window.title = "bench";
  window.size = {320, 200};
  setup.context.windows = {window};
  setup.access.allow("bench", {"bench_ready", "bench_answer", "bench_done"});
  setup.command_handler = handle;
  std::thread runner;
  setup.setup = [&runner](desktop::AppHandle&) -> varnel::Status {
    runner = std::thread([] {
      {
        std::unique_lock lock(g_mutex);
        g_changed.wait(lock, [] { return g_ready; });
      }
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      desktop::quit(0);
    });
    return varnel::ok();
  };
  int code = desktop::run_app(std::move(setup));
  if (runner.joinable()) runner.join();
  return code;
}
