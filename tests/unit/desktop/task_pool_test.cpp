#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "desktop/main_thread.h"
#include "desktop/task_pool.h"

namespace {

TEST(Task, OwnsMoveOnlyCaptures) {
  auto value = std::make_unique<int>(41);
  int seen = 0;
  desktop::Task task([v = std::move(value), &seen] { seen = *v + 1; });
  desktop::Task moved = std::move(task);
  EXPECT_FALSE(static_cast<bool>(task));  // NOLINT(bugprone-use-after-move): the moved-from task is empty
  moved();
  EXPECT_EQ(seen, 42);
}

TEST(MainThread, NothingIsPostedWithoutARunningLoop) {
  EXPECT_FALSE(desktop::is_main_thread());
  EXPECT_FALSE(desktop::post([] {}));
  auto answer = desktop::post_and_wait([] { return 7; });
  EXPECT_FALSE(answer.has_value());
}

TEST(TaskPool, RuntimeRunsTasksOffTheCallingThreadConcurrently) {
  // Two tasks that each wait for the other finish only when they run at the same time.
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  auto caller = std::this_thread::get_id();
  std::atomic<bool> off_caller{true};
  for (int i = 0; i < 2; ++i) {
    desktop::spawn([&] {
      if (std::this_thread::get_id() == caller) off_caller = false;
      ++arrived;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      ++finished;
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (finished.load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(finished.load(), 2);
  EXPECT_EQ(arrived.load(), 2);
  EXPECT_TRUE(off_caller.load());
}

TEST(TaskPool, BlockingPoolGrowsPastLongTasks) {
  // More waiting tasks than cores: each needs a thread of its own to reach the barrier.
  constexpr int kTasks = 24;
  std::atomic<int> arrived{0};
  std::vector<std::future<bool>> results;
  for (int i = 0; i < kTasks; ++i) {
    results.push_back(desktop::run_blocking([&arrived] {
      ++arrived;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (arrived.load() < kTasks && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return arrived.load() >= kTasks;
    }));
  }
  for (auto& r : results) EXPECT_TRUE(r.get());
}

TEST(TaskPool, RunBlockingCarriesValuesAndExceptions) {
  EXPECT_EQ(desktop::run_blocking([] { return std::string("done"); }).get(), "done");
  auto failing = desktop::run_blocking([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

}  // namespace
