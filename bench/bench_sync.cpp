// The upload queue: what queueing a 4K capture costs its caller, and 1000 small uploads to apache2 mod_dav on
// loopback through the engine against the same PUTs made with libcurl alone on one reused connection.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <mutex>

#include "src/sync/credentials.h"
#include "src/sync/sync_app.h"
#include "tests/unit/sync/dav_servers.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;

test_support::ApacheDav& apache() {
  static test_support::ApacheDav server("alice", "pw");
  return server;
}

std::shared_ptr<SyncEngine> engine_for(const std::string& url, std::optional<std::filesystem::path> dir) {
  SyncSettings settings;
  settings.enabled = true;
  settings.server_url = url;
  settings.username = "alice";
  auto store = std::make_shared<MemoryCredentialStore>();
  (void)store->set("alice", "pw");
  SyncEngineOptions options;
  options.store = store;
  options.data_dir = std::move(dir);
  options.settings = [settings] { return settings; };
  return open_sync_engine_with(options);
}

// A 3840x2160 screenshot as PNG is some megabytes; the caller hands them over and goes on.
void BM_QueueCapture4K(benchmark::State& state) {
  test_support::TempDir data;
  auto engine = engine_for(apache().url(), data.path());
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::uint8_t> png(8u << 20, static_cast<std::uint8_t>(n));
    const std::string name = "Screenshot-" + std::to_string(n++) + ".png";
    state.ResumeTiming();
    enqueue_image(*engine, name, std::move(png));
  }
  engine->core().wait_idle(120s);
}
BENCHMARK(BM_QueueCapture4K)->Iterations(20)->Unit(benchmark::kMillisecond);

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BM_CurlAlone1000Puts(benchmark::State& state) {
  const std::string body(2048, 'x');
  for (auto _ : state) {
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(easy, CURLOPT_USERPWD, "alice:pw");
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "MKCOL");
    curl_easy_setopt(easy, CURLOPT_URL, (apache().url() + "curl").c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    for (int i = 0; i < 1000; ++i) {
      curl_easy_setopt(easy, CURLOPT_URL, (apache().url() + "curl/f" + std::to_string(i) + ".png").c_str());
      if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("PUT failed");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
  }
}
BENCHMARK(BM_CurlAlone1000Puts)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the first enqueue until the last upload is recorded: 0 without an outbox, 1 with the outbox on disk and one
// durable enqueue per call, 2 with the outbox on disk through the capture enqueue (its store thread batches).
void BM_Engine1000Uploads(benchmark::State& state) {
  const auto body = std::make_shared<const std::vector<std::uint8_t>>(2048, 'x');
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    test_support::TempDir data;
    auto engine = engine_for(apache().url(), state.range(0) ? std::optional(data.path()) : std::nullopt);
    const std::string dir = "engine" + std::to_string(round++) + "/";
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) {
      if (state.range(0) == 2) {
        engine->core().enqueue_capture(true, dir + "f" + std::to_string(i) + ".png", body);
      } else {
        engine->core().enqueue_upload(true, dir + "f" + std::to_string(i) + ".png", body);
        engine->core().ensure_flush_worker();
      }
    }
    if (!engine->core().wait_idle(300s)) state.SkipWithError("not idle");
    if (engine->core().counts().queued != 0) state.SkipWithError("uploads failed");
  }
}
BENCHMARK(BM_Engine1000Uploads)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace varnel

BENCHMARK_MAIN();
