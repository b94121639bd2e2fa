// The page bridge's argument text: the fast JSON reader (against the library's own parse and dump), the
// repeated-key report, and the strict record readers over what it gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/json_text.h"
#include "src/base/command_args.h"
#include "src/scroll/scroll_records.h"
#include "src/snip/snip_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> repeated;
  const auto parsed = desktop::parse_json_text(text, &repeated);
  const auto library = nlohmann::json::parse(text, nullptr, false);
  if (!parsed) {
    // Refused only when the library refuses it too, or for nesting past the limit. The library stops at a NUL
    // byte as at the end of the text ("2\0x" reads as 2); JSON allows none outside a string, and this reader
    // refuses it.
    if (!library.is_discarded() && text.find_first_of("[{") == std::string_view::npos &&
        text.find('\0') == std::string_view::npos) {
      std::abort();
    }
    return 0;
  }
  if (library.is_discarded() || *parsed != library) std::abort();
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
