#include "native/ocr_text.h"
#include "native/vnl.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// An engine with the installed ones of the languages of the lists, tried in turn; nullptr when none loads.
std::unique_ptr<tesseract::TessBaseAPI> load_engine(const std::vector<std::string>& lists) {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  for (const auto& list : lists) {
    if (api->Init(nullptr, list.c_str(), tesseract::OEM_DEFAULT) == 0) {
      api->SetVariable("debug_file", "/dev/null");
      return api;
    }
  }
  return nullptr;
}

void log_failure(const char* why) { std::fprintf(stderr, "[vnl] vision ocr failed: %s\n", why); }

// The engines of the process. Six languages cost Tesseract about twice what the three Latin ones do on Latin text,
// as it reads each line again in every language until one is sure, so the Latin engine reads first; the six-language
// engine reads the same image beside it and is stopped when the Latin reading is sure of every word, else its
// reading is the answer. Loading them takes a second or more, so they are kept between requests; recognitions run
// one at a time. Together they hold about 200 MB, so they are let go once unused for a minute and loaded again when
// next wanted. An engine that fails to load is tried again at the next request.
struct Engines {
  std::unique_ptr<tesseract::TessBaseAPI> latin;  // eng, deu, spa; none when no Latin language is installed
  std::unique_ptr<tesseract::TessBaseAPI> all;    // every installed language of the six
};
std::timed_mutex g_engine_mutex;
// Never destroyed: a recognition may still run when the process's static objects go; the engines are let go by
// stop_text_recognition, the disuse watcher or the exit handler below.
Engines& g_engines = *new Engines;                 // guarded by g_engine_mutex
std::chrono::steady_clock::time_point g_last_use;  // guarded by g_engine_mutex
// Set once, for the end of the process: recognitions stop at their next word and no new one starts.
std::atomic<bool> g_stopped{false};

// The calls of vnl_ocr_png under way, so that the end of the process can wait until the library is left. Never
// destroyed, like the engines.
struct Calls {
  std::mutex mutex;
  std::condition_variable left;
  int count = 0;  // guarded by mutex
};
Calls& g_calls = *new Calls;

struct CallUnderWay {
  CallUnderWay() {
    const std::lock_guard lock(g_calls.mutex);
    ++g_calls.count;
  }
  ~CallUnderWay() {
    const std::lock_guard lock(g_calls.mutex);
    if (--g_calls.count == 0) g_calls.left.notify_all();
  }
  CallUnderWay(const CallUnderWay&) = delete;
  CallUnderWay& operator=(const CallUnderWay&) = delete;
};

constexpr auto kKeptWhileUnused = std::chrono::seconds(60);
constexpr auto kUnusedCheck = std::chrono::seconds(15);

void watch_for_disuse() {
  static std::once_flag started;
  std::call_once(started, [] {
    const Status watching = kit::spawn_detached("ocr-disuse", [] {
      while (!g_stopped.load()) {
        std::this_thread::sleep_for(kUnusedCheck);
        (void)release_engine_unused_for(kKeptWhileUnused);
      }
    });
    if (!watching) {
      // No thread to be had: the engines stay loaded until the process ends.
      VARNEL_WARN(kTarget, "ocr: engine disuse watcher not started", kit::field("error", watching.error()));
    }
  });
}

// Loads the engines missing, side by side. Under g_engine_mutex.
void load_missing_locked() {
  std::jthread all_loader;
  if (!g_engines.all) {
    try {
      all_loader = std::jthread([] { g_engines.all = load_engine(language_lists()); });
    } catch (const std::system_error&) {
      g_engines.all = load_engine(language_lists());  // no thread to be had: one after the other
    }
  }
  if (!g_engines.latin) g_engines.latin = load_engine(latin_language_lists());
}

// The loaded engines, or nullptr when no language loads. Under g_engine_mutex.
Engines* engines_locked() {
  g_last_use = std::chrono::steady_clock::now();
  if (!g_engines.all || !g_engines.latin) {
    load_missing_locked();
    if (!g_engines.all) return nullptr;
    // The engines hand their dictionaries back to a cache of the library's that is made at the first load, so they
    // are destroyed before a namespace-scope object of ours: an engine left to the static destructors would return
    // them to a cache already gone and leak them. A handler registered after that cache runs before it goes.
    static const bool released_at_exit = [] {
      return std::atexit([] {
               // A recognition still running at exit keeps its engines; the process ends anyway.
               if (g_engine_mutex.try_lock()) {
                 g_engines = {};
                 g_engine_mutex.unlock();
               }
             }) == 0;
    }();
    (void)released_at_exit;
  }
  watch_for_disuse();
  return &g_engines;
}

// What an engine read: its text lines, and whether it was sure of every word.
struct Reading {
  std::vector<std::string> lines;
  bool sure = true;
};

// A Latin engine's reading of other scripts (Chinese, Japanese) has words it is far less sure of than this; its
// readings of Latin text, German and Spanish included, at 12 to 24 pixels, light or dark, stay above 80.
constexpr float kSureWordConfidence = 60.0F;

// Tesseract asks between words whether to go on: not once the caller's flag is set, nor once recognition stopped.
bool cancelled(void* flag, int) {
  return g_stopped.load() || (flag != nullptr && static_cast<const std::atomic<bool>*>(flag)->load());
}

// What Tesseract reads in the image; nullopt when recognition fails or is cancelled (by `cancel` when given, or by
// stop_text_recognition). The engine's image and results are cleared after; its languages stay.
std::optional<Reading> read_image(tesseract::TessBaseAPI& api, Pix* image, const std::atomic<bool>* cancel) {
  // Tesseract's OpenMP workers spin while they wait for each other: on a busy machine one recognition took 40
  // times as long as on one thread, on a quiet one they gained nothing measurable. So its parallel regions run on
  // this thread alone (its num_threads clauses override a thread count, not this). This thread's setting only.
  omp_set_max_active_levels(0);
  struct Cleared {
    tesseract::TessBaseAPI& api;
    ~Cleared() { api.Clear(); }
  } cleared{api};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &cancelled;
  monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(image);
  if (api.Recognize(&monitor) != 0 || g_stopped.load()) return std::nullopt;
  Reading reading;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
    do {
      std::unique_ptr<char, TextDeleter> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (line) reading.lines.emplace_back(line.get());
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  it.reset(api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_WORD)) {
    do {
      if (it->Confidence(tesseract::RIL_WORD) < kSureWordConfidence) reading.sure = false;
    } while (reading.sure && it->Next(tesseract::RIL_WORD));
  }
  return reading;
}

// Whether a core is free for the six-language reading beside the Latin one. On a busy machine a second reader
// only takes CPU from the first: at a load of 60 on 8 cores the Latin reading took twice as long with it beside.
bool core_free_beside() {
  std::ifstream file("/proc/loadavg");
  std::string text;
  std::getline(file, text);
  return core_free_for_second_reader(runnable_threads(text), std::thread::hardware_concurrency());
}

// The image's text: the Latin engine's reading when it is sure of every word it found, else the six-language
// engine's, read beside the Latin one when a core is free for it, else after it. Under g_engine_mutex.
std::optional<std::string> recognise_locked(Engines& engines, Pix* image) {
  if (!engines.latin) {
    auto all = read_image(*engines.all, image, nullptr);
    if (!all) return std::nullopt;
    return join_lines(all->lines);
  }
  // Each engine reads its own copy: Leptonica's reference counts are not atomic.
  const PixPtr copy(pixCopy(nullptr, image));
  if (!copy) return std::nullopt;
  std::atomic<bool> stop_all{false};
  std::optional<Reading> all;
  std::jthread all_reader;
  if (core_free_beside()) {
    try {
      all_reader = std::jthread([&] {
        try {
          all = read_image(*engines.all, copy.get(), &stop_all);
        } catch (...) {
          all = std::nullopt;
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the six languages read after the Latin ones, if need be.
    }
  }
  std::optional<Reading> latin;
  try {
    latin = read_image(*engines.latin, image, nullptr);
  } catch (...) {
    // The six-language reading stands alone.
  }
  if (latin && latin->sure && !latin->lines.empty()) {
    stop_all = true;
    return join_lines(latin->lines);
  }
  if (all_reader.joinable()) {
    all_reader.join();
  } else {
    all = read_image(*engines.all, copy.get(), nullptr);
  }
  if (!all) return std::nullopt;
  return join_lines(all->lines);
}

}  // namespace

bool release_engine_unused_for(std::chrono::milliseconds unused) {
  // A recognition under way holds the lock: its engine is in use.
  std::unique_lock lock(g_engine_mutex, std::try_to_lock);
  if (!lock.owns_lock() || g_stopped.load()) return false;
  if ((!g_engines.all && !g_engines.latin) || std::chrono::steady_clock::now() - g_last_use < unused) return false;
  g_engines = {};
  // The library keeps the dictionaries it loaded (about 9 MB) in a cache of its own beyond its last engine; a
  // later load reads them again in a fraction of its second. The cache drops only entries no engine uses.
  tesseract::TessBaseAPI::ClearPersistentCache();
  // Their dictionaries were small blocks of the heap: give the freed pages back.
  malloc_trim(0);
  return true;
}

void stop_text_recognition() { g_stopped.store(true); }

bool text_recognition_stopped_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock calls(g_calls.mutex);
    if (!g_calls.left.wait_until(calls, deadline, [] { return g_calls.count == 0; })) return false;
  }
  // The disuse watcher may hold the engines for a moment.
  std::unique_lock lock(g_engine_mutex, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return false;
  // No engine is used again: let them go now, while the library's own objects are all still there.
  g_engines.latin.reset();
  g_engines.all.reset();
  return true;
}

}  // namespace varnel::native

using namespace varnel::native;

extern "C" int32_t vnl_ocr_png(const uint8_t* png, int32_t length, char* out, int32_t capacity) {
  if (png == nullptr || length < 1 || out == nullptr || capacity < 1) return -2;
  const CallUnderWay call;
  if (g_stopped.load()) {
    log_failure("recognition stopped");
    return -3;
  }
  try {
    const PixPtr image = decode(png, static_cast<std::size_t>(length));
    if (!image) return -2;

    const std::lock_guard lock(g_engine_mutex);
    if (g_stopped.load()) {
      log_failure("recognition stopped");
      return -3;
    }
    Engines* engines = engines_locked();
    if (engines == nullptr) {
      log_failure("no recognition language could be loaded");
      return -3;
    }
    const auto text = recognise_locked(*engines, image.get());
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
