// How long a page owes the ping: counted between the framework's looks while a ping is owed, at most a bounded
// span per look (a stalled loop is not the page's fault), and cleared by an answer or another sign of life.
#include <gtest/gtest.h>

#include "desktop/silence_clock.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;
using Clock = SilenceClock::Clock;

TEST(SilenceClockTest, CountsOnlyWhileAPingIsOwed) {
  SilenceClock clock(1000ms);
  const Clock::time_point t0{};
  EXPECT_TRUE(clock.look(t0));  // nothing owed: send one
  clock.sent();
  EXPECT_FALSE(clock.look(t0 + 500ms));
  EXPECT_FALSE(clock.look(t0 + 1000ms));
  EXPECT_EQ(clock.silent(), 1000ms);
  clock.answered();
  EXPECT_EQ(clock.silent(), 0ms);
  EXPECT_TRUE(clock.look(t0 + 1500ms));
  EXPECT_EQ(clock.silent(), 0ms);
}

TEST(SilenceClockTest, AStalledLoopAddsAtMostOneSpanPerLook) {
  SilenceClock clock(1000ms);
  const Clock::time_point t0{};
  ASSERT_TRUE(clock.look(t0));
  clock.sent();
  clock.look(t0 + 10s);  // the loop ran nothing for ten seconds
  EXPECT_EQ(clock.silent(), 1000ms);
  // A stopped process: every look adds its span, without end.
  for (int i = 1; i <= 10; ++i) clock.look(t0 + 10s + i * 500ms);
  EXPECT_EQ(clock.silent(), 6000ms);
  // A clock that reads earlier adds nothing.
  clock.look(t0);
  EXPECT_EQ(clock.silent(), 6000ms);
}

TEST(SilenceClockTest, TimeTheProcessRanIsBusyNotSilentAndAnAnswerClearsBoth) {
  SilenceClock clock(1000ms);
  const Clock::time_point t0{};
  ASSERT_TRUE(clock.look(t0));
  clock.sent();
  clock.look(t0 + 500ms, true);
  clock.look(t0 + 1000ms, true);
  clock.look(t0 + 1500ms, false);
  EXPECT_EQ(clock.busy(), 1000ms);
  EXPECT_EQ(clock.silent(), 500ms);
  clock.answered();
  EXPECT_EQ(clock.busy(), 0ms);
  EXPECT_EQ(clock.silent(), 0ms);
}

TEST(SilenceClockTest, AMessageFromThePageStartsTheSilenceAgainAndAResetForgetsThePing) {
  SilenceClock clock(1000ms);
  const Clock::time_point t0{};
  ASSERT_TRUE(clock.look(t0));
  clock.sent();
  clock.look(t0 + 800ms);
  clock.sign();
  EXPECT_EQ(clock.silent(), 0ms);
  EXPECT_FALSE(clock.look(t0 + 1600ms));  // the ping is still owed
  EXPECT_EQ(clock.silent(), 800ms);
  clock.reset();
  EXPECT_EQ(clock.silent(), 0ms);
  EXPECT_TRUE(clock.look(t0 + 2400ms));
}

}  // namespace
}  // namespace desktop
