#include "kit/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace varnel::kit {
namespace {

TEST(Utf8, Validity) {
  for (const char* good : {"", "plain ascii text long enough to take the fast path", "\xC3\xA9", "\xE5\xAD\x97",
                           "\xF0\x9F\x98\x80", "\xEF\xBB\xBF", "\xF4\x8F\xBF\xBF"})
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  for (const char* bad : {"\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3",
                          "abcdefgh\xE5\xAD", "\x80", "\xF8\x88\x80\x80\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_white_space(" \t\n\v\f\r\xC2\x85\xC2\xA0\xE1\x9A\x80x y\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
                                     "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"),
            "x y");
  // Zero-width space and the byte-order mark are not White_Space.
  EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
  EXPECT_EQ(trim_unicode_white_space("   "), "");
}

// A setting need not be valid UTF-8: a cut sequence at either end is kept, never read past the text's end,
// and a broken sequence never reads as the White_Space its bits resemble.
TEST(Utf8, TrimsTextThatIsNotUtf8WithinItsBytes) {
  struct Row {
    std::string text;
    std::string trimmed;
  };
  const Row rows[] = {
      {"\xE2", "\xE2"},           {" \xF0\x9F", "\xF0\x9F"}, {"\xE3\x80 ", "\xE3\x80"},
      {"\x80\x80", "\x80\x80"},   {"\xC9x", "\xC9x"},        // 0xC9 alone is not a tab
      {"x\xC9", "x\xC9"},         {"\xC2\x85\xC2", "\xC2"},  // a real U+0085 goes, the cut byte stays
      {"\xFF \xFE", "\xFF \xFE"},
  };
  for (const Row& row : rows) {
    // Copied to the heap at its exact size, so that a read past the end is caught by AddressSanitizer.
    const std::unique_ptr<char[]> bytes(new char[row.text.size()]);
    std::memcpy(bytes.get(), row.text.data(), row.text.size());
    EXPECT_EQ(trim_unicode_white_space(std::string_view(bytes.get(), row.text.size())), row.trimmed);
  }
}

TEST(Utf8, CountsAndCutsCharacters) {
  EXPECT_EQ(character_count("a\xC3\xA9\xE5\xAD\x97\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(first_characters("a\xC3\xA9\xE5\xAD\x97\xF0\x9F\x98\x80", 3), "a\xC3\xA9\xE5\xAD\x97");
  EXPECT_EQ(first_characters("ab", 5), "ab");
  EXPECT_EQ(first_characters("ab", 0), "");
}

}  // namespace
}  // namespace varnel::kit
