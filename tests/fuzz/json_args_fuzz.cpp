// The page bridge's argument text: the fast JSON reader (against the library's own parse and dump), the
// repeated-key report, and the strict record readers over what it gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/json_text.h"
#include "src/base/command_args.h"
#include "src/scroll/scroll_records.h"
#include "src/snip/snip_records.h"

namespace {

// The nesting the bridge takes (kMaxJsonDepth in desktop/json_text.h), written here on its own: an oracle that read
// the reader's constant would excuse a limit cut by mistake.
constexpr std::size_t kTakenDepth = 512;

// How deep arrays and objects nest in `value` (an array or object at the top is depth 1, a scalar 0), from the
// library's parse: without recursion, as inputs nest thousands deep.
std::size_t nesting_depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> open{{&value, 1}};
  while (!open.empty()) {
    const auto [node, depth] = open.back();
    open.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& child : *node) open.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> repeated;
  const auto parsed = desktop::parse_json_text(text, &repeated);
  const auto library = nlohmann::json::parse(text, nullptr, false);
  if (!parsed) {
    // Refused only when the library refuses it too, or when it nests past the limit. The library stops at a NUL
    // byte as at the end of the text ("2\0x" reads as 2); JSON allows none outside a string, and this reader
    // refuses it.
    if (!library.is_discarded() && text.find('\0') == std::string_view::npos && nesting_depth(library) <= kTakenDepth) {
      std::abort();
    }
    return 0;
  }
  if (library.is_discarded() || *parsed != library || nesting_depth(library) > kTakenDepth) std::abort();
  if (desktop::json_text(*parsed) != library.dump()) std::abort();

  const varnel::ArgReader reader(*parsed, repeated);
  for (const char* key : {"rect", "request", "probe", "point", "displayId", "width"}) {
    (void)reader.rect(key);
    (void)reader.optional_record(key, &varnel::read_pixel_probe);
    (void)reader.record(key, &varnel::read_save_image_request);
    (void)reader.record(key, &varnel::read_scroll_start_request);
    (void)reader.optional_point(key);
    (void)reader.display_id(key);
    (void)reader.text(key);
    (void)reader.number(key);
    (void)reader.optional_bool(key);
  }
  static const std::uint8_t kBytes[64] = {};
  (void)reader.pixels(std::span<const std::uint8_t>(kBytes, sizeof kBytes), nullptr);
  if (parsed->is_array()) {
    for (const auto& item : *parsed) (void)varnel::read_rect(item);
  }
  return 0;
}
