/*
 * Checks that a gate can be opened and closed again, and that a timed wait tells by its result
 * whether the gate was open or the time ran out.
 */
#include "src/scroll/gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace varnel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Gate, ClosedWaitTimesOutAndOpenWaitReturnsAtOnce) {
  Gate gate;
  EXPECT_FALSE(gate.is_open());
  const auto start = Clock::now();
  EXPECT_FALSE(gate.wait_for(50ms));
  EXPECT_GE(Clock::now() - start, 50ms);

  gate.open();
  EXPECT_TRUE(gate.is_open());
  EXPECT_TRUE(gate.wait_for(0ms));
  EXPECT_TRUE(gate.wait_for(10s));  // no wait at all

  gate.close();  // a new capture closes it again
  EXPECT_FALSE(gate.is_open());
  EXPECT_FALSE(gate.wait_for(1ms));
}

TEST(Gate, OpeningWakesTheWaiterLongBeforeItsTimeout) {
  Gate gate;
  const auto start = Clock::now();
  // Declared after the gate, so it is joined before the gate is destroyed.
  std::jthread opener([&gate] {
    std::this_thread::sleep_for(30ms);
    gate.open();
  });
  EXPECT_TRUE(gate.wait_for(10s));
  // Far above the 30 ms sleep, to allow for slow machines, yet well below the timeout.
  EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace varnel
