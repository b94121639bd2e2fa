/*
 * Prepares the language lists for text recognition, shapes its lines and result code, and judges
 * from the system load whether a second reader has a core. The functions work on their arguments
 * and constants alone, so they can be called in any order.
 */
#include "native/ocr_text.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace varnel::native {

std::string join_lines(std::span<const std::string> lines) {
  std::string text;
  for (const auto& line : lines) {
    std::string_view v = line;
    while (!v.empty() &&
           (v.back() == '\n' || v.back() == '\r' || v.back() == ' ' || v.back() == '\t' || v.back() == '\f'))
      v.remove_suffix(1);
    if (v.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (!text.empty()) text += '\n';
    text += v;
  }
  return text;
}

std::int32_t write_text_result(std::string_view text, char* out, std::int32_t capacity) {
  // One below the int32 maximum, so that n + 1 and its negation still fit the return type; longer
  // text is cut to this.
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 1);
  const std::size_t n = std::min(text.size(), kMax);
  // "hello" needs 6 bytes with its NUL, so a capacity of 5 returns -6.
  if (n + 1 > static_cast<std::size_t>(capacity)) return -static_cast<std::int32_t>(n + 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<std::int32_t>(n);
}

namespace {

// Joins every suffix of `wanted` with '+', longest first: a, b, c gives "a+b+c", "b+c", "c".
std::vector<std::string> lists_of(std::span<const std::string_view> wanted) {
  std::vector<std::string> lists;
  for (std::size_t first = 0; first < wanted.size(); ++first) {
    std::string list;
    for (std::size_t i = first; i < wanted.size(); ++i) {
      if (!list.empty()) list += '+';
      list += wanted[i];
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

}  // namespace

std::optional<int> runnable_threads(std::string_view loadavg) {
  // The fourth field: runnable/total.
  std::size_t at = 0;
  // Each pass steps over one field and the spaces after it, which leaves `at` on the fourth.
  for (int field = 0; field < 3; ++field) {
    at = loadavg.find(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    at = loadavg.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
  }
  int runnable = 0;
  const auto [end, error] = std::from_chars(loadavg.data() + at, loadavg.data() + loadavg.size(), runnable);
  // The number must be followed by '/'. The end test comes before the read because a view need not
  // have a NUL behind it.
  if (error != std::errc() || end == loadavg.data() + loadavg.size() || *end != '/') return std::nullopt;
  return runnable;
}

bool core_free_for_second_reader(std::optional<int> runnable, unsigned cores) {
  if (!runnable || cores == 0) return true;
  // The + 1 is the second reader: on 4 cores, 3 runnable threads leave room for it and 4 do not.
  return static_cast<long>(*runnable) + 1 <= static_cast<long>(cores);
}

std::vector<std::string> language_lists() {
  static constexpr std::array<std::string_view, 6> kWanted{"chi_sim", "chi_tra", "eng", "jpn", "deu", "spa"};
  return lists_of(kWanted);
}

std::vector<std::string> latin_language_lists() {
  static constexpr std::array<std::string_view, 3> kWanted{"eng", "deu", "spa"};
  return lists_of(kWanted);
}

}  // namespace varnel::native
