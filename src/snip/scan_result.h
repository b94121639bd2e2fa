#pragma once

// The answer of the QR and text-recognition commands and the text clipboard they copy to.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/result.h"

namespace varnel {

// What was found, and whether it reached the clipboard (a failed copy is never reported as copied).
struct ScanResult {
  bool found = false;
  std::string text;
  bool copied = false;
  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

// {"found", "text", "copied"} in this order.
nlohmann::ordered_json scan_result_json(const ScanResult& result);

// Puts a text on the clipboard; the clipboard's error text on failure.
using TextClipboard = std::function<Status(std::string_view text)>;

// The framework's clipboard, written on the main thread while the caller waits. Any thread but one that holds a
// lock a main-thread task takes.
Status write_clipboard_text_from_any_thread(std::string_view text);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace varnel
