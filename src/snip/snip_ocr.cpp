#include "src/snip/snip_ocr.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <vector>

#include "kit/logging.h"
#include "kit/thread.h"
#include "kit/utf8.h"
#include "native/ocr_text.h"
#include "native/vnl.h"
#include "src/image/output.h"

namespace varnel {
namespace {

constexpr std::string_view kTarget = "varnel_app_lib::snip_commands";

constexpr std::int32_t kBadImage = -2;
constexpr std::int32_t kRecognitionFailed = -3;

}  // namespace

Result<std::string> recognize_png_text(std::span<const std::uint8_t> png, const OcrEngine& engine) {
  if (png.empty() || png.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail("ocr-decode: empty or oversized image");
  }
  const auto length = static_cast<std::int32_t>(png.size());
  std::vector<char> buffer(kOcrFirstBuffer, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::int32_t r = engine(png.data(), length, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (r == kRecognitionFailed) return fail("ocr-recognize: vision request failed");
    if (r == kBadImage) return fail("ocr-decode: png decode failed");
    if (r >= 0) {
      const std::size_t n = std::min(static_cast<std::size_t>(r), buffer.size());
      return utf8_lossy(std::string_view(buffer.data(), n));
    }
    // -(n + 1): the text needs n + 1 bytes with its terminating zero.
    const std::int64_t needed = -static_cast<std::int64_t>(r);
    if (needed > kOcrMaxBuffer || attempt == 1) break;
    buffer.assign(static_cast<std::size_t>(needed), '\0');
  }
  return fail("ocr-recognize: text too long");
}

ScanResult ocr_text(const PixelView& pixels, const OcrEngine& engine, const TextClipboard& clipboard) {
  if (pixels.width <= 0 || pixels.height <= 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::uint8_t> png = encode_png_pixels(pixels);
  if (png.empty()) return {};
  const auto encoded = std::chrono::steady_clock::now();
  auto text = recognize_png_text(png, engine);
  const auto ms = [](auto from, auto to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  };
  const auto recognise_ms = ms(encoded, std::chrono::steady_clock::now());
  if (!text) {
    VARNEL_WARN(kTarget, "ocr: recognize failed", kit::field("error", text.error()));
    return {false, text.error(), false};
  }
  std::string trimmed(kit::trim_unicode_white_space(*text));
  if (trimmed.empty()) return {};
  const Status copied = clipboard(trimmed);
  if (copied) {
    VARNEL_INFO(kTarget, "ocr: recognized and copied", kit::field("chars", kit::character_count(trimmed)),
                kit::field("encode_ms", ms(start, encoded)), kit::field("recognize_ms", recognise_ms));
  } else {
    VARNEL_WARN(kTarget, "ocr: clipboard copy failed", kit::field("error", copied.error()));
  }
  return {true, std::move(trimmed), static_cast<bool>(copied)};
}

void warm_text_recognition() {
  // One warm-up at a time. On a loaded engine it is a small recognition that marks the engine as in use, so it is
  // kept while the user takes captures; the engine goes a minute after the last one.
  static std::atomic<bool> running{false};
  if (running.exchange(true)) return;
  // Encoded here: the thread then uses nothing of ours but the engine, which the end of the program waits for.
  RgbaImage blank;
  blank.width = 16;
  blank.height = 16;
  blank.pixels.assign(std::size_t{16} * 16 * 4, 255);
  auto png = encode_png(blank);
  if (!png) {
    running = false;
    return;
  }
  const Status started = kit::spawn_detached("ocr-warm-up", [png = std::move(*png)] {
    struct Done {
      ~Done() { running = false; }
    } done;
    // Not at a lower priority: a request that comes while the engine loads waits for this load, and a thread
    // cannot take back a priority it gave up.
    std::vector<char> text(64, '\0');
    (void)vnl_ocr_png(png.data(), static_cast<std::int32_t>(png.size()), text.data(),
                      static_cast<std::int32_t>(text.size()));
  });
  if (!started) {
    // No thread to be had: the first request loads the engine itself.
    running = false;
  }
}

void end_text_recognition() { native::stop_text_recognition(); }

bool text_recognition_ended_within(std::chrono::milliseconds limit) {
  return native::text_recognition_stopped_within(limit);
}

nlohmann::ordered_json snip_ocr_text(const Image& image) {
  if (image.empty()) return scan_result_json({});
  return scan_result_json(ocr_text(image.pixels, vnl_ocr_png, write_clipboard_text_from_any_thread));
}

}  // namespace varnel
