/*
 * Checks the two helpers behind generated file names: replacing a placeholder in a pattern and
 * writing a local time as digits. Both are compared with fixed strings, apart from one check
 * against the real clock.
 */
#include "src/base/naming.h"

#include <gtest/gtest.h>

#include <ctime>

namespace varnel {
namespace {

TEST(ReplaceAll, ReplacesEveryOccurrenceOnce) {
  EXPECT_EQ(replace_all("Screenshot-{timestamp}", "{timestamp}", "20250304-070809"), "Screenshot-20250304-070809");
  EXPECT_EQ(replace_all("{t}{t}x{t}", "{t}", "1"), "11x1");
  // Replaced text is not searched again.
  EXPECT_EQ(replace_all("{key}", "{key}", "{key}{key}"), "{key}{key}");
  // Matches are taken from the left and do not overlap.
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  // An empty search text would match everywhere, so it changes nothing.
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
  EXPECT_EQ(replace_all("", "a", "x"), "");
  EXPECT_EQ(replace_all("abc", "d", "x"), "abc");
}

TEST(LocalTimestamp, ZeroPaddedDateAndTime) {
  EXPECT_EQ(local_timestamp(LocalTime{2025, 12, 31, 23, 59, 59}), "20251231-235959");
  EXPECT_EQ(local_timestamp(LocalTime{2025, 3, 7, 3, 5, 3}), "20250307-030503");
  EXPECT_EQ(local_timestamp(LocalTime{}), "19700101-000000");
  // Now, as localtime_r tells it, read the same second.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const std::string now = local_timestamp();
    // The second changed during the call, so the stamp may belong to either one; try again.
    if (std::time(nullptr) != before) continue;
    std::tm local{};
    ASSERT_NE(localtime_r(&before, &local), nullptr);
    char expected[32];
    // Takes 15 characters and the closing null.
    std::strftime(expected, sizeof expected, "%Y%m%d-%H%M%S", &local);
    EXPECT_EQ(now, expected);
    return;
  }
}

}  // namespace
}  // namespace varnel
