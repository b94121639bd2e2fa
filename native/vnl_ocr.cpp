#include "native/ocr_text.h"
#include "native/vnl.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
               // A recognition still running at exit keeps its engine; the process ends anyway.
               if (g_engine_mutex.try_lock()) {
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

// The text lines Tesseract finds in the image; nullopt when recognition fails. The engine's image and results are
// cleared after; its languages stay.
std::optional<std::vector<std::string>> recognise_lines(tesseract::TessBaseAPI& api, Pix* image) {
  // Tesseract's OpenMP workers spin while they wait for each other: on a busy machine one recognition took 40
  // times as long as on one thread, on a quiet one they gained nothing measurable. So its parallel regions run on
  // this thread alone (its num_threads clauses override a thread count, not this). This thread's setting only.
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

}  // namespace

bool release_engine_unused_for(std::chrono::milliseconds unused) {
  // A recognition under way holds the lock: its engine is in use.
  std::unique_lock lock(g_engine_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (!g_engine || std::chrono::steady_clock::now() - g_last_use < unused) return false;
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
    const auto lines = recognise_lines(*api, image.get());
    if (!lines) {
      log_failure("recognition did not complete");
      return -3;
    }
    return write_text_result(join_lines(*lines), out, capacity);
  } catch (const std::exception& e) {
    log_failure(e.what());
    return -3;
  } catch (...) {
    log_failure("unknown error");
    return -3;
  }
}
