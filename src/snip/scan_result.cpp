/*
 * Helpers for commands that find text in an image: one shapes the answer, one copies text through
 * the main thread, and one makes arbitrary bytes valid UTF-8.
 */
#include "src/snip/scan_result.h"

#include "desktop/clipboard.h"
#include "desktop/main_thread.h"
#include "kit/utf8.h"

namespace varnel {

nlohmann::ordered_json scan_result_json(const ScanResult& result) {
  nlohmann::ordered_json answer;
  answer["found"] = result.found;
  answer["text"] = result.text;
  answer["copied"] = result.copied;
  return answer;
}

Status write_clipboard_text_from_any_thread(std::string_view text) {
  // The closure owns a copy of the text. Two results come back: the outer one says whether the
  // task ran at all, the inner one whether the clipboard took the text.
  auto status = desktop::post_and_wait([owned = std::string(text)] { return desktop::write_clipboard_text(owned); });
  if (!status) return fail("the event loop is not running");
  return *status;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The longest prefix of 1 to 4 bytes that forms one valid character; else one byte becomes U+FFFD.
    std::size_t taken = 0;
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte only proposes a length, 0xE2 giving 3; a stray continuation byte gives 0.
    const std::size_t want = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
    if (want != 0 && i + want <= bytes.size() && kit::is_valid_utf8(bytes.substr(i, want))) taken = want;
    if (taken == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so E2 82 41 becomes two U+FFFD and then "A": the valid letter
      // survives.
      ++i;
    } else {
      out.append(bytes.substr(i, taken));
      i += taken;
    }
  }
  return out;
}

}  // namespace varnel
