/*
 * Checks, trims, cuts and counts UTF-8 text without copying it. The validator is strict and stands
 * on its own; the other functions do not report bad input. Trimming decodes one character at a
 * time from each end and tests it against the white space list, while cutting and counting look
 * only at lead or continuation bits. Returned views point into the caller's bytes, which must
 * outlive them.
 */
#include "kit/utf8.h"

#include <cstdint>

namespace varnel::kit {
namespace {

// Continuation bytes (0x80 to 0xBF) also fall through to 4, so decode_at has to test for them
// itself.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// Decodes the character at `pos` and advances `pos`. A cut or broken sequence (text that is not valid UTF-8)
// reads as U+FFFD over its first byte, never past the end of `text`.
char32_t decode_at(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t len = sequence_length(lead);
  if (len > text.size() - pos || (len > 1 && lead < 0xC0)) {
    ++pos;
    return 0xFFFD;
  }
  // The lead keeps its payload bits and each later byte adds six: E3 80 80 gives 0x3, 0xC0, then
  // 0x3000.
  char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (next & 0x3F);
  }
  pos += len;
  return c;
}

// Start of the last character of non-empty valid UTF-8 text.
std::size_t last_start(std::string_view text) {
  std::size_t pos = text.size() - 1;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs are the common case; skip them eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t block = 0;
      for (int k = 0; k < 8; ++k) block |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
      // A byte with its top bit set ends the run; the code below then takes one character and the
      // outer loop comes back here.
      if (block & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t min = 0;
    char32_t value = 0;
    // C0 and C1 are left out because they could only encode values below 0x80.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      min = 0x80;
      value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      min = 0x10000;
      value = c & 0x07;
    } else
      return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      value = (value << 6) | (p[i + k] & 0x3F);
    }
    // E0 80 80 decodes to 0, below its minimum of 0x800, and F4 90 80 80 to 0x110000, so both fail
    // here.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Decodes through a copy, so that begin stays on the first character to keep.
    std::size_t next = begin;
    if (!is_unicode_white_space(decode_at(text, next))) break;
    begin = next;
  }
  text.remove_prefix(begin);
  while (!text.empty()) {
    std::size_t start = last_start(text);
    std::size_t pos = start;
    if (!is_unicode_white_space(decode_at(text, pos))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i)
    pos += sequence_length(static_cast<unsigned char>(text[pos]));
  // A cut last sequence can carry pos past the end; substr limits the length to what is there.
  return text.substr(0, pos);
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  // A valid character has exactly one byte that is not a continuation byte, so counting those
  // counts characters.
  for (const char ch : text)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace varnel::kit
