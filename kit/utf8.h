#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel::kit {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes White_Space characters at both ends. Bytes that are not valid UTF-8 are kept and never read past.
std::string_view trim_unicode_white_space(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 text (the whole text when shorter).
std::string_view first_characters(std::string_view text, std::size_t count);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t character_count(std::string_view text);

}  // namespace varnel::kit
