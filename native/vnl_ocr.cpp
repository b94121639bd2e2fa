#include "native/ocr_bands.h"
#include "native/ocr_text.h"
#include "native/vnl.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kit/logging.h"
#include "kit/thread.h"

namespace varnel::native {
namespace {

constexpr std::string_view kTarget = "varnel_native::ocr";

// Decoders refuse images this large before allocating.
constexpr std::int64_t kMaxSide = 32768;
constexpr std::int64_t kMaxPixels = 100'000'000;

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

struct TextDeleter {
  void operator()(char* p) const { delete[] p; }
};

PixPtr decode(const std::uint8_t* bytes, std::size_t size) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size < sizeof kSignature || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return nullptr;
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(bytes, size, &format, &w, &h, &bps, &spp, &cmap) != 0) return nullptr;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || std::int64_t{w} * h > kMaxPixels) return nullptr;
  return PixPtr(pixReadMem(bytes, size));
}

// The engine with the installed ones of the six languages; false when none loads.
bool init_engine(tesseract::TessBaseAPI& api) {
  for (const auto& list : language_lists())
    if (api.Init(nullptr, list.c_str(), tesseract::OEM_DEFAULT) == 0) return true;
  return false;
}

void log_failure(const char* why) { std::fprintf(stderr, "[vnl] vision ocr failed: %s\n", why); }

// One engine for the process: loading its languages takes a second or more, so it is kept between requests;
// recognitions run on it one at a time. It holds about 190 MB, so it is let go once unused for a minute and loaded
// again when next wanted. An engine that fails to load is tried again at the next request.
std::mutex g_engine_mutex;
std::unique_ptr<tesseract::TessBaseAPI> g_engine;
std::chrono::steady_clock::time_point g_last_use;  // guarded by g_engine_mutex
RecognitionSplit g_last_split;                     // guarded by g_engine_mutex

// Engines beside it, on which the bands of a large image are recognised side by side (six languages cost
// Tesseract about five times what one does). They are loaded only once a large image asks for them, each on a
// thread of the caller's (reserve_helper_loads), and let go with the first engine. A recognition takes the idle
// ones for its bands.
std::mutex g_pool_mutex;
std::vector<std::unique_ptr<tesseract::TessBaseAPI>> g_helpers;  // idle, guarded by g_pool_mutex
std::size_t g_helpers_busy = 0;                                  // taken by the recognition under way
std::size_t g_helper_loads = 0;                                  // reserved and not yet ended
std::chrono::steady_clock::time_point g_helper_ready;            // when a helper was last kept
std::uint64_t g_generation = 0;  // counts the times the engines were let go: a load begun before is not kept

// Half the cores, at most three engines: each holds about 190 MB while in use, and bands beyond three gained little.
std::atomic<std::size_t> g_engine_count{std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 3)};

std::unique_ptr<tesseract::TessBaseAPI> load_engine() {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (!init_engine(*api)) return nullptr;
  api->SetVariable("debug_file", "/dev/null");
  return api;
}

constexpr auto kKeptWhileUnused = std::chrono::seconds(60);
constexpr auto kUnusedCheck = std::chrono::seconds(15);

void watch_for_disuse() {
  static std::once_flag started;
  std::call_once(started, [] {
    const Status watching = kit::spawn_detached("ocr-disuse", [] {
      for (;;) {
        std::this_thread::sleep_for(kUnusedCheck);
        (void)release_engine_unused_for(kKeptWhileUnused);
      }
    });
    if (!watching) {
      // No thread to be had: the engine stays loaded until the process ends.
      VARNEL_WARN(kTarget, "ocr: engine disuse watcher not started", kit::field("error", watching.error()));
    }
  });
}

tesseract::TessBaseAPI* engine_locked() {
  g_last_use = std::chrono::steady_clock::now();
  if (!g_engine) {
    auto api = load_engine();
    if (!api) return nullptr;
    g_engine = std::move(api);
    // The engine hands its dictionaries back to a cache of the library's that is made at the first load, so it is
    // destroyed before a namespace-scope object of ours: an engine left to the static destructors would return
    // them to a cache already gone and leak them. A handler registered after that cache runs before it goes.
    static const bool released_at_exit = [] {
      return std::atexit([] {
               // A recognition still running at exit keeps its engines; the process ends anyway.
               if (g_engine_mutex.try_lock()) {
                 {
                   const std::lock_guard pool(g_pool_mutex);
                   g_helpers.clear();
                   ++g_generation;
                 }
                 g_engine.reset();
                 g_engine_mutex.unlock();
               }
             }) == 0;
    }();
    (void)released_at_exit;
  }
  watch_for_disuse();
  return g_engine.get();
}

// Whether each row is blank (kBlankRowSpread), from the image's grey levels.
std::optional<std::vector<bool>> blank_rows(Pix* image) {
  const PixPtr grey(pixConvertTo8(image, 0));
  if (!grey) return std::nullopt;
  const l_int32 width = pixGetWidth(grey.get());
  const l_int32 height = pixGetHeight(grey.get());
  const l_int32 words = pixGetWpl(grey.get());
  const l_uint32* data = pixGetData(grey.get());
  std::vector<bool> blank(static_cast<std::size_t>(height));
  for (l_int32 y = 0; y < height; ++y) {
    const l_uint32* row = data + static_cast<std::ptrdiff_t>(y) * words;
    int low = 255;
    int high = 0;
    for (l_int32 x = 0; x < width && high - low < kBlankRowSpread; ++x) {
      const int v = static_cast<int>(GET_DATA_BYTE(row, x));
      low = std::min(low, v);
      high = std::max(high, v);
    }
    blank[static_cast<std::size_t>(y)] = high - low < kBlankRowSpread;
  }
  return blank;
}

// A band of the image with a margin of its top row's colour (a blank row, or the image's own edge), as Tesseract's
// layout analysis finds text best away from the edge.
PixPtr band_image(Pix* image, const Band& band) {
  constexpr l_int32 kMargin = 10;
  Box* box = boxCreate(0, band.top, pixGetWidth(image), band.bottom - band.top);
  if (box == nullptr) return nullptr;
  const PixPtr piece(pixClipRectangle(image, box, nullptr));
  boxDestroy(&box);
  if (!piece) return nullptr;
  l_uint32 background = 0;
  pixGetPixel(piece.get(), 0, 0, &background);
  return PixPtr(pixAddBorder(piece.get(), kMargin, background));
}

// The text lines Tesseract finds in the image; nullopt when recognition fails. The engine's image and results are
// cleared after; its languages stay.
std::optional<std::vector<std::string>> recognise_lines(tesseract::TessBaseAPI& api, Pix* image) {
  // Tesseract's OpenMP workers spin while they wait for each other: on a busy machine one recognition took 40
  // times as long as on one thread, on a quiet one they gained nothing measurable, and beside the other bands they
  // took the cores those need. So its parallel regions run on this thread alone (its num_threads clauses override
  // a thread count, not this); the bands are the parallelism. This thread's setting only.
  omp_set_max_active_levels(0);
  struct Cleared {
    tesseract::TessBaseAPI& api;
    ~Cleared() { api.Clear(); }
  } cleared{api};
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(image);
  if (api.Recognize(nullptr) != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
    do {
      std::unique_ptr<char, TextDeleter> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (line) lines.emplace_back(line.get());
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  return lines;
}

// Takes up to `most` idle helpers for a recognition; they go back with give_back_helpers.
std::vector<std::unique_ptr<tesseract::TessBaseAPI>> take_helpers(std::size_t most) {
  const std::lock_guard pool(g_pool_mutex);
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> taken;
  while (!g_helpers.empty() && taken.size() < most) {
    taken.push_back(std::move(g_helpers.back()));
    g_helpers.pop_back();
  }
  g_helpers_busy += taken.size();
  return taken;
}

void give_back_helpers(std::vector<std::unique_ptr<tesseract::TessBaseAPI>>& taken) {
  const std::lock_guard pool(g_pool_mutex);
  g_helpers_busy -= taken.size();
  for (auto& api : taken) g_helpers.push_back(std::move(api));
  taken.clear();
}

// The image's lines: in bands on the primary engine and the helpers loaded by now, side by side, when it is large
// enough and has blank rows to cut at; else whole on the primary. Helpers still loading are left for later
// requests: cut into bands for one engine, a selection took longer than whole. Under g_engine_mutex.
std::optional<std::string> recognise_locked(tesseract::TessBaseAPI& primary, Pix* image) {
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> taken;
  std::vector<Band> bands;
  if (g_engine_count > 1 && worth_bands(pixGetWidth(image), pixGetHeight(image))) {
    taken = take_helpers(g_engine_count - 1);
    if (!taken.empty()) {
      if (auto blank = blank_rows(image)) bands = split_into_bands(*blank, static_cast<int>(1 + taken.size()));
    }
  }
  struct GivenBack {
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>>& taken;
    ~GivenBack() { give_back_helpers(taken); }
  } given_back{taken};
  if (bands.size() < 2) {
    g_last_split = {1, 1};
    auto lines = recognise_lines(primary, image);
    if (!lines) return std::nullopt;
    return join_lines(*lines);
  }
  std::vector<PixPtr> pieces;
  for (const Band& band : bands) {
    pieces.push_back(band_image(image, band));
    if (!pieces.back()) return std::nullopt;
  }
  const std::size_t count = bands.size();
  std::vector<std::optional<std::vector<std::string>>> results(count);
  std::atomic<std::size_t> next{0};
  // Each engine takes the next band not yet taken until none is left.
  const auto take_bands = [&](tesseract::TessBaseAPI& api) {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        results[i] = recognise_lines(api, pieces[i].get());
      } catch (...) {
        results[i] = std::nullopt;
      }
    }
  };
  std::size_t engines = 1;
  {
    std::vector<std::jthread> workers;
    for (std::size_t h = 0; h + 1 < count && h < taken.size(); ++h) {
      try {
        workers.emplace_back(take_bands, std::ref(*taken[h]));
        ++engines;
      } catch (const std::system_error&) {
        break;  // no thread to be had: the bands left go to the engines already at work
      }
    }
    take_bands(primary);
  }
  g_last_split = {count, engines};
  std::vector<std::vector<std::string>> lines;
  for (auto& result : results) {
    if (!result) return std::nullopt;
    lines.push_back(std::move(*result));
  }
  return join_band_lines(lines);
}

}  // namespace

std::size_t reserve_helper_loads() {
  const std::lock_guard pool(g_pool_mutex);
  const std::size_t wanted = g_engine_count - 1;
  const std::size_t have = g_helpers.size() + g_helpers_busy + g_helper_loads;
  const std::size_t missing = wanted > have ? wanted - have : 0;
  g_helper_loads += missing;
  return missing;
}

bool load_helper_engine() {
  std::uint64_t generation = 0;
  {
    const std::lock_guard pool(g_pool_mutex);
    generation = g_generation;
  }
  std::unique_ptr<tesseract::TessBaseAPI> api;
  try {
    api = load_engine();
  } catch (...) {
    api = nullptr;
  }
  bool kept = false;
  {
    const std::lock_guard pool(g_pool_mutex);
    --g_helper_loads;
    if (api && generation == g_generation && g_helpers.size() + g_helpers_busy + 1 < g_engine_count) {
      g_helpers.push_back(std::move(api));
      g_helper_ready = std::chrono::steady_clock::now();
      kept = true;
    }
  }
  return kept;  // one not kept is destroyed here, outside the lock
}

void forgo_helper_load() {
  const std::lock_guard pool(g_pool_mutex);
  if (g_helper_loads > 0) --g_helper_loads;
}

void set_engine_count(std::size_t count) { g_engine_count = std::clamp<std::size_t>(count, 1, 3); }

std::size_t engine_count() { return g_engine_count; }

std::size_t loaded_engines() {
  const std::lock_guard lock(g_engine_mutex);
  const std::lock_guard pool(g_pool_mutex);
  return (g_engine ? 1 : 0) + g_helpers.size() + g_helpers_busy;
}

RecognitionSplit last_recognition_split() {
  const std::lock_guard lock(g_engine_mutex);
  return g_last_split;
}

bool release_engine_unused_for(std::chrono::milliseconds unused) {
  // A recognition under way holds the lock: its engine is in use.
  std::unique_lock lock(g_engine_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - g_last_use < unused) return false;
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> helpers;
  {
    const std::lock_guard pool(g_pool_mutex);
    // Helpers load after a large image, for the next: a slow machine may take longer than the unused time to load
    // them, and letting everything go then would throw that work away.
    if (g_helper_loads > 0 || now - g_helper_ready < unused) return false;
    if (!g_engine && g_helpers.empty()) return false;
    helpers = std::move(g_helpers);
    g_helpers.clear();
    ++g_generation;
  }
  helpers.clear();
  g_engine.reset();
  // The library keeps the dictionaries it loaded (about 9 MB) in a cache of its own beyond its last engine; a
  // later load reads them again in a fraction of its second. The cache drops only entries no engine uses.
  tesseract::TessBaseAPI::ClearPersistentCache();
  // Their dictionaries were small blocks of the heap: give the freed pages back.
  malloc_trim(0);
  return true;
}

}  // namespace varnel::native

using namespace varnel::native;

extern "C" int32_t vnl_ocr_png(const uint8_t* png, int32_t length, char* out, int32_t capacity) {
  if (png == nullptr || length < 1 || out == nullptr || capacity < 1) return -2;
  try {
    const PixPtr image = decode(png, static_cast<std::size_t>(length));
    if (!image) return -2;

    const std::lock_guard lock(g_engine_mutex);
    tesseract::TessBaseAPI* api = engine_locked();
    if (api == nullptr) {
      log_failure("no recognition language could be loaded");
      return -3;
    }
    const auto text = recognise_locked(*api, image.get());
    if (!text) {
      log_failure("recognition did not complete");
      return -3;
    }
    return write_text_result(*text, out, capacity);
  } catch (const std::exception& e) {
    log_failure(e.what());
    return -3;
  } catch (...) {
    log_failure("unknown error");
    return -3;
  }
}
