#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/pin/pin_order.h"

namespace varnel {
namespace {

// Runs the line as the pin code does: maker after maker until the next one is not ready.
void run_line(PinRequestOrder& order) {
  while (auto make = order.next()) make();
}

TEST(PinRequestOrder, PinsAreMadeInTheOrderAskedWhateverOrderTheyAreReady) {
  PinRequestOrder order;
  std::vector<std::string> made;
  const auto large = order.take();
  const auto small = order.take();
  const auto third = order.take();

  // The small image is ready first: it waits for the large one.
  ASSERT_TRUE(order.ready(small, [&] { made.push_back("small"); }));
  run_line(order);
  EXPECT_TRUE(made.empty());

  ASSERT_TRUE(order.ready(large, [&] { made.push_back("large"); }));
  run_line(order);
  EXPECT_EQ(made, (std::vector<std::string>{"large", "small"}));

  ASSERT_TRUE(order.ready(third, [&] { made.push_back("third"); }));
  run_line(order);
  EXPECT_EQ(made, (std::vector<std::string>{"large", "small", "third"}));
}

TEST(PinRequestOrder, ARequestThatCameToNothingLetsTheOnesBehindItThrough) {
  PinRequestOrder order;
  std::vector<std::string> made;
  const auto failed = order.take();
  const auto next = order.take();
  ASSERT_TRUE(order.ready(next, [&] { made.push_back("next"); }));
  run_line(order);
  ASSERT_TRUE(order.ready(failed, {}));
  run_line(order);
  EXPECT_EQ(made, (std::vector<std::string>{"next"}));
}

TEST(PinRequestOrder, AMakerThatRunsAnotherReadyCallLeavesItToTheRunningLine) {
  // Making a pin can run a nested main loop, which can deliver the next request's image in the middle of it.
  PinRequestOrder order;
  std::vector<std::string> made;
  const auto first = order.take();
  const auto second = order.take();
  bool nested_runs = true;
  ASSERT_TRUE(order.ready(first, [&] {
    nested_runs = order.ready(second, [&] { made.push_back("second"); });
    made.push_back("first");
  }));
  run_line(order);
  EXPECT_FALSE(nested_runs);
  EXPECT_EQ(made, (std::vector<std::string>{"first", "second"}));

  // The line ran dry, so the next ready request runs it again.
  const auto third = order.take();
  EXPECT_TRUE(order.ready(third, [&] { made.push_back("third"); }));
  run_line(order);
  EXPECT_EQ(made.back(), "third");
}

}  // namespace
}  // namespace varnel
