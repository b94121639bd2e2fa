#include "kit/utf8.h"

#include <gtest/gtest.h>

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

TEST(Utf8, CountsAndCutsCharacters) {
  EXPECT_EQ(character_count("a\xC3\xA9\xE5\xAD\x97\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(first_characters("a\xC3\xA9\xE5\xAD\x97\xF0\x9F\x98\x80", 3), "a\xC3\xA9\xE5\xAD\x97");
  EXPECT_EQ(first_characters("ab", 5), "ab");
  EXPECT_EQ(first_characters("ab", 0), "");
}

}  // namespace
}  // namespace varnel::kit
