#pragma once

// The text-recognition command: the selection's crop through the shim's vnl_ocr_png, trimmed and copied.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/result.h"
#include "src/base/pixel_view.h"
#include "src/image/png_writer.h"
#include "src/snip/scan_result.h"

namespace varnel {

// The recogniser's C interface (vnl_ocr_png): PNG bytes in, text bytes out; see native/vnl.h for the codes.
using OcrEngine =
    std::function<std::int32_t(const std::uint8_t* png, std::int32_t length, char* out, std::int32_t capacity)>;

// First buffer and the largest buffer a text may ask for.
inline constexpr std::int32_t kOcrFirstBuffer = 65536;
inline constexpr std::int32_t kOcrMaxBuffer = 1048576;

// The recognised text (invalid UTF-8 replaced by U+FFFD, not trimmed) or one of the fixed error texts
// "ocr-decode: empty or oversized image", "ocr-decode: png decode failed", "ocr-recognize: vision request failed"
// and "ocr-recognize: text too long". A text that does not fit the first buffer is recognised once more with a
// buffer of the announced size; one that still does not fit is refused as too long. Any thread.
Result<std::string> recognize_png_text(std::span<const std::uint8_t> png, const OcrEngine& engine);

// Encodes the pixels as a plain PNG for the engine, recognises and trims the text and copies it. No pixels,
// an encode failure and an empty text: {false, "", false}; a recognition error: {false, error text, false};
// found: {true, text, whether the clipboard took it}. Any thread.
ScanResult ocr_text(const PixelView& pixels, const OcrEngine& engine, const TextClipboard& clipboard);

// Loads the recognition engine in the background (it recognises a small blank image), so that the first request
// does not wait a second or more for the engine's languages; a loaded engine is marked as in use. Called once an
// overlay page has painted.
// A call while one runs does nothing; returns at once; any thread.
void warm_text_recognition();

// For the end of the program, when no recognition's text is read any more: the recognition under way stops at its
// next word (its request answers a recognition error) and later ones, the warm-up's too, at once. Returns at once.
// Any thread.
void end_text_recognition();

// After end_text_recognition: waits at most `limit` until no recognition runs (an engine being loaded is only waited
// for); true when none runs any more. Any thread.
bool text_recognition_ended_within(std::chrono::milliseconds limit);

// The page command with vnl_ocr_png and the real clipboard. Blocking pool.
// An image without pixels answers {false, "", false}.
nlohmann::ordered_json snip_ocr_text(const Image& image);

}  // namespace varnel
