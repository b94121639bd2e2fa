#include "native/screen_grab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace varnel::native {
namespace {

// A reader fills three slots in turn with each strip's number while four slow users take strips in order, check
// them and give them back: no strip is overwritten while its user holds it, and every strip arrives.
TEST(StripSlots, NoSlotIsRefilledBeforeItsStripIsReleased) {
  constexpr std::int32_t kWidth = 8, kRows = 2, kHeight = 61;  // 31 strips, the last one row high
  std::vector<std::uint8_t> memory(3 * kWidth * 4 * kRows);
  StripSlots strips(memory.data(), kWidth, kHeight, kRows, 3);
  ASSERT_EQ(strips.strips(), 31);

  std::jthread reader([&] {
    for (std::int32_t i = 0; i < strips.strips(); ++i) {
      if (!strips.slot_free(i, true)) return;
      std::fill_n(strips.slot(i), kWidth * 4 * kRows, static_cast<std::uint8_t>(i));
      strips.filled(i, true);
    }
  });
  std::atomic<std::int32_t> next{0};
  std::atomic<int> seen{0}, wrong{0};
  {
    std::vector<std::jthread> users;
    for (int t = 0; t < 4; ++t) {
      users.emplace_back([&, t] {
        std::mt19937 rng(static_cast<unsigned>(t));
        for (std::int32_t s = next++; s < strips.strips(); s = next++) {
          const auto pixels = strips.wait(s);
          ASSERT_TRUE(pixels);
          EXPECT_EQ(pixels->height, s == 30 ? 1 : kRows);
          std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
          for (std::size_t b = 0; b < pixels->stride * static_cast<std::size_t>(pixels->height); ++b)
            if (pixels->data[b] != static_cast<std::uint8_t>(s)) ++wrong;
          ++seen;
          strips.release(s);
        }
      });
    }
  }
  strips.abandon();
  EXPECT_EQ(seen, 31);
  EXPECT_EQ(wrong, 0);
}

// A failed read wakes every user with nothing; a user that stops early does not leave the reader waiting.
TEST(StripSlots, FailureAndAbandonEndTheWaits) {
  std::vector<std::uint8_t> memory(2 * 4 * 4);
  StripSlots failing(memory.data(), 4, 10, 1, 2);
  std::jthread waiter([&] { EXPECT_FALSE(failing.wait(5)); });
  failing.filled(-1, false);
  waiter.join();

  StripSlots left(memory.data(), 4, 10, 1, 2);
  left.filled(0, true);
  left.filled(1, true);
  std::jthread reader([&] { EXPECT_FALSE(left.slot_free(2, true)); });  // strip 0 is never given back
  left.abandon();
}

}  // namespace
}  // namespace varnel::native
