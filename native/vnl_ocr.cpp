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
#include <condition_variable>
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

namespace varnel::native {
namespace {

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
// Engines beside it, loaded by load_helper_engines, on which bands of a large selection are recognised side by side
// (six languages cost Tesseract about five times what one does). Guarded by g_engine_mutex, let go with g_engine.
std::vector<std::unique_ptr<tesseract::TessBaseAPI>> g_helpers;
// Helper loads under way (guarded by g_engine_mutex), and their end.
int g_helper_loads = 0;
// A request waiting for them, its lock let go: its engine must stay (guarded by g_engine_mutex).
bool g_request_waiting = false;
std::condition_variable g_helper_loads_done;
// How long a request waits for helpers loading beside the first engine: they load in parallel with it, so they are
// about ready when it is, and a wait this long still costs less than recognising a large image on one engine.
constexpr auto kHelperWait = std::chrono::milliseconds(1000);

// One engine unless asked for more (at most three; bands beyond three gained little). Each holds about 190 MB while
// in use and takes about a second of a core to load, at every session's start: three of them loading beside an
// overlay page that boots on a busy machine starved its heartbeat until the watchdog ended the session.
std::atomic<std::size_t> g_engine_count{1};

std::size_t engines_wanted() { return g_engine_count.load(); }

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
    try {
      std::thread([] {
        for (;;) {
          std::this_thread::sleep_for(kUnusedCheck);
          (void)release_engine_unused_for(kKeptWhileUnused);
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the engine stays loaded, as it did before.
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
               // A recognition still running (or waiting) at exit keeps its engines; the process ends anyway.
               if (g_engine_mutex.try_lock()) {
                 if (g_request_waiting) {
                   g_engine_mutex.unlock();
                   return;
                 }
                 g_helpers.clear();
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

// The image's lines: in bands on the primary engine and the helpers side by side when it is tall enough and has
// blank rows to cut at, else whole on the primary. Under g_engine_mutex.
std::optional<std::string> recognise_locked(std::unique_lock<std::mutex>& lock, tesseract::TessBaseAPI& primary,
                                            Pix* image) {
  std::vector<Band> bands;
  if (!g_helpers.empty() || g_helper_loads > 0) {
    if (auto blank = blank_rows(image)) {
      if (split_into_bands(*blank, static_cast<int>(engines_wanted())).size() > 1 && g_helper_loads > 0) {
        // The first request after a session's start often comes while the helpers finish loading.
        g_request_waiting = true;
        g_helper_loads_done.wait_for(lock, kHelperWait, [] { return g_helper_loads == 0; });
        g_request_waiting = false;
      }
      bands = split_into_bands(*blank, static_cast<int>(1 + g_helpers.size()));
    }
  }
  if (bands.size() < 2) {
    auto lines = recognise_lines(primary, image);
    if (!lines) return std::nullopt;
    return join_lines(*lines);
  }
  std::vector<PixPtr> pieces;
  for (const Band& band : bands) {
    pieces.push_back(band_image(image, band));
    if (!pieces.back()) return std::nullopt;
  }
  std::vector<std::optional<std::vector<std::string>>> results(bands.size());
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 1; i < bands.size(); ++i) {
      auto work = [&results, &pieces, i] {
        try {
          results[i] = recognise_lines(*g_helpers[i - 1], pieces[i].get());
        } catch (...) {
          results[i] = std::nullopt;
        }
      };
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        work();  // no thread to be had: this band waits its turn here
      }
    }
    results[0] = recognise_lines(primary, pieces[0].get());
  }
  std::vector<std::vector<std::string>> lines;
  for (auto& result : results) {
    if (!result) return std::nullopt;
    lines.push_back(std::move(*result));
  }
  return join_band_lines(lines);
}

}  // namespace

void load_helper_engines() {
  std::size_t missing = 0;
  {
    const std::lock_guard lock(g_engine_mutex);
    missing = engines_wanted() - 1 - std::min(engines_wanted() - 1, g_helpers.size());
    if (missing == 0) return;
    ++g_helper_loads;
  }
  struct Ended {
    ~Ended() {
      {
        const std::lock_guard lock(g_engine_mutex);
        --g_helper_loads;
      }
      g_helper_loads_done.notify_all();
    }
  } ended;
  // Outside the lock: a request meanwhile runs on the engines already there.
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> loaded(missing);
  {
    std::vector<std::jthread> loaders;
    for (std::size_t i = 0; i < missing; ++i) {
      auto work = [&loaded, i] {
        try {
          loaded[i] = load_engine();
        } catch (...) {
          loaded[i] = nullptr;
        }
      };
      try {
        loaders.emplace_back(work);
      } catch (const std::system_error&) {
        work();
      }
    }
  }
  // Waits for a load of the first engine under way. Without it (it failed, or it was let go meanwhile) the helpers
  // are not kept: they are destroyed as `loaded` leaves.
  const std::lock_guard lock(g_engine_mutex);
  if (!g_engine) return;
  for (auto& api : loaded) {
    if (api && g_helpers.size() + 1 < engines_wanted()) g_helpers.push_back(std::move(api));
  }
}

void set_engine_count(std::size_t count) { g_engine_count = std::clamp<std::size_t>(count, 1, 3); }

std::size_t loaded_engines() {
  const std::lock_guard lock(g_engine_mutex);
  return g_engine ? 1 + g_helpers.size() : 0;
}

bool release_engine_unused_for(std::chrono::milliseconds unused) {
  // A recognition under way holds the lock: its engine is in use.
  std::unique_lock lock(g_engine_mutex, std::try_to_lock);
  if (!lock.owns_lock() || !g_engine || g_request_waiting) return false;
  if (std::chrono::steady_clock::now() - g_last_use < unused) return false;
  g_helpers.clear();
  g_engine.reset();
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

    std::unique_lock lock(g_engine_mutex);
    tesseract::TessBaseAPI* api = engine_locked();
    if (api == nullptr) {
      log_failure("no recognition language could be loaded");
      return -3;
    }
    const auto text = recognise_locked(lock, *api, image.get());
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
