#include "src/snip/reveal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace varnel {
namespace {

using Clock = PendingReveals::Clock;
using namespace std::chrono_literals;

TEST(RevealDeadline, ALongTimeoutIsForeverNeverInThePast) {
  // The longest timeout the choices are given (the hooks hold larger counts at it): the deadline must not wrap to
  // an instant before now.
  const std::chrono::milliseconds longest{std::numeric_limits<std::int64_t>::max() / 1'000'000};
  const Clock::time_point now = Clock::now();
  const Clock::time_point deadline = reveal_deadline(now, longest);
  EXPECT_EQ(deadline, Clock::time_point::max());

  PendingReveals pending;
  pending.put("overlay-1", deadline);
  EXPECT_FALSE(pending.take_if_due("overlay-1", now));
  EXPECT_FALSE(pending.take_if_due("overlay-1", now + 24h * 365 * 100));
  EXPECT_TRUE(pending.take("overlay-1"));

  // Near the clock's end the sum stops at it as well.
  const Clock::time_point late = Clock::time_point::max() - 1s;
  EXPECT_EQ(reveal_deadline(late, 2s), Clock::time_point::max());
  EXPECT_EQ(reveal_deadline(late, std::chrono::milliseconds::max()), Clock::time_point::max());
}

TEST(RevealDeadline, OrdinaryTimeouts) {
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(reveal_deadline(now, 3000ms), now + 3s);
  EXPECT_EQ(reveal_deadline(now, 0ms), now);
  EXPECT_EQ(reveal_deadline(now, -5ms), now);
}

}  // namespace
}  // namespace varnel
