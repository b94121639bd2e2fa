#include "native/ocr_text.h"

#include <array>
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
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 1);
  const std::size_t n = std::min(text.size(), kMax);
  if (n + 1 > static_cast<std::size_t>(capacity)) return -static_cast<std::int32_t>(n + 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<std::int32_t>(n);
}

namespace {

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

std::vector<std::string> language_lists() {
  static constexpr std::array<std::string_view, 6> kWanted{"chi_sim", "chi_tra", "eng", "jpn", "deu", "spa"};
  return lists_of(kWanted);
}

std::vector<std::string> latin_language_lists() {
  static constexpr std::array<std::string_view, 3> kWanted{"eng", "deu", "spa"};
  return lists_of(kWanted);
}

}  // namespace varnel::native
