#include "desktop/growing_bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace desktop {
namespace {

TEST(GrowingBytes, AppendsWithinItsRoomAndRefusesWhatWouldNotFitOrComesAfterTheClose) {
  GrowingBytes bytes(8);
  EXPECT_TRUE(bytes.append("abc"));
  EXPECT_TRUE(bytes.append("defgh"));
  EXPECT_FALSE(bytes.append("i"));  // the room is full: nothing written, the bytes stay as they were
  EXPECT_EQ(bytes.view().bytes, "abcdefgh");
  EXPECT_FALSE(bytes.view().closed);
  bytes.close(true);
  bytes.close(false);  // only the first close counts
  const GrowingBytes::View view = bytes.view();
  EXPECT_TRUE(view.closed && view.complete);
  EXPECT_FALSE(bytes.append(""));
}

TEST(GrowingBytes, AdoptsAWholeStringOnlyWhenNothingCameBefore) {
  GrowingBytes fresh(0);
  EXPECT_TRUE(fresh.adopt("whole"));
  EXPECT_EQ(fresh.view().bytes, "whole");
  EXPECT_TRUE(fresh.view().complete);

  GrowingBytes started(16);
  ASSERT_TRUE(started.append("part"));
  EXPECT_FALSE(started.adopt("whole"));
  EXPECT_EQ(started.view().bytes, "part");
  EXPECT_FALSE(started.view().closed);
}

// A reader on another thread sees a prefix of what the writer adds, never torn bytes, and every change is told.
TEST(GrowingBytes, AReaderSeesAGrowingPrefixWhileTheWriterAppends) {
  constexpr int kPieces = 2000;
  GrowingBytes bytes(kPieces * 4);
  std::atomic<int> told{0};
  bytes.on_change([&] { ++told; });
  std::thread writer([&] {
    for (int i = 0; i < kPieces; ++i) ASSERT_TRUE(bytes.append(std::string(4, static_cast<char>('a' + i % 26))));
    bytes.close(true);
  });
  std::size_t last = 0;
  for (;;) {
    const GrowingBytes::View view = bytes.view();
    ASSERT_GE(view.bytes.size(), last);
    for (std::size_t at = last; at < view.bytes.size(); ++at)
      ASSERT_EQ(view.bytes[at], static_cast<char>('a' + (at / 4) % 26)) << at;
    last = view.bytes.size();
    if (view.closed) break;
  }
  writer.join();
  EXPECT_EQ(last, std::size_t{kPieces} * 4);
  EXPECT_EQ(bytes.wait_closed().bytes.size(), last);
  EXPECT_EQ(told.load(), kPieces + 1);
}

}  // namespace
}  // namespace desktop
