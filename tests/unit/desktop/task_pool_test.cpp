#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/main_thread.h"
#include "desktop/task_pool.h"
#include "desktop/worker_pool.h"
#include "kit/thread.h"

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

TEST(TaskPool, TasksPushedAtOnceToIdleThreadsDoNotWaitBehindEachOther) {
  desktop::WorkerPool pool(0, 64, std::chrono::seconds(60));
  // Each round comes to the threads left idle by the rounds before, one more task than the last: all but the
  // last wait for the last, which must get a thread of its own. Whether a woken thread takes its task before the
  // next is queued is the scheduler's choice: several rounds.
  for (int round = 1; round <= 30; ++round) {
    auto last_ran = std::make_shared<std::promise<void>>();
    std::shared_future<void> last = last_ran->get_future().share();
    std::vector<std::future<bool>> waiting;
    std::vector<desktop::Task> tasks;
    for (int i = 0; i < round; ++i) {
      auto saw = std::make_shared<std::promise<bool>>();
      waiting.push_back(saw->get_future());
      tasks.emplace_back(
          [last, saw] { saw->set_value(last.wait_for(std::chrono::seconds(5)) == std::future_status::ready); });
    }
    tasks.emplace_back([last_ran] { last_ran->set_value(); });
    for (auto& task : tasks) pool.push(std::move(task));
    for (auto& saw : waiting) ASSERT_TRUE(saw.get()) << "round " << round << ": the last task waited behind the others";
  }
}

TEST(TaskPool, RunBlockingCarriesValuesAndExceptions) {
  EXPECT_EQ(desktop::run_blocking([] { return std::string("done"); }).get(), "done");
  auto failing = desktop::run_blocking([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

// A pool on a system that gives it `starts` threads and then no more; two tasks pushed, the first of which holds its
// thread.
void push_two_tasks_with_thread_starts(int starts) {
  auto left = std::make_shared<std::atomic<int>>(starts);
  desktop::WorkerPool pool(0, 4, std::chrono::seconds(10),
                           [left](std::string_view name, std::function<void()> body) -> varnel::Status {
                             if (left->fetch_sub(1) <= 0) return varnel::fail("Resource temporarily unavailable");
                             return varnel::kit::spawn_detached(name, std::move(body));
                           });
  auto release = std::make_shared<std::promise<void>>();
  pool.push([held = release->get_future().share()] { held.wait(); });
  pool.push([] {});
  release->set_value();
}

// Sets its flag when destroyed: whether a refused or dropped task was let go of.
struct DestroyedFlag {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  DestroyedFlag() = default;
  DestroyedFlag(DestroyedFlag&& other) noexcept : flag(std::move(other.flag)) {}
  DestroyedFlag& operator=(DestroyedFlag&&) = delete;
  ~DestroyedFlag() {
    if (flag) *flag = true;
  }
};

TEST(WorkerPool, AWaitForIdleCoversQueuedAndHandedOnTasksAndAClosedPoolRefusesWork) {
  // One thread: the second task waits in the queue behind the first, which hands on a third when released.
  desktop::WorkerPool pool(0, 1, std::chrono::seconds(60));
  auto release = std::make_shared<std::promise<void>>();
  std::atomic<int> ran{0};
  std::atomic<bool> handed_on_ran{false};
  ASSERT_TRUE(pool.push([&, held = release->get_future().share()] {
    held.wait();
    ++ran;
    EXPECT_TRUE(pool.push([&] { handed_on_ran = true; }));
  }));
  ASSERT_TRUE(pool.push([&] { ++ran; }));
  auto idle = std::async(std::launch::async, [&] {
    return pool.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::minutes(1));
  });
  release->set_value();
  ASSERT_TRUE(idle.get());
  EXPECT_EQ(ran.load(), 2);
  EXPECT_TRUE(handed_on_ran.load());

  pool.close();
  DestroyedFlag refused;
  auto refused_destroyed = refused.flag;
  std::atomic<bool> refused_ran{false};
  EXPECT_FALSE(pool.push([&refused_ran, r = std::move(refused)] { refused_ran = true; }));
  EXPECT_TRUE(refused_destroyed->load()) << "a refused task is let go of at once";
  EXPECT_TRUE(pool.wait_idle_until(std::chrono::steady_clock::now()));
  EXPECT_FALSE(refused_ran.load());
}

TEST(WorkerPool, AWaitGivesUpOnATaskThatRunsOnAndClosingDropsTheTasksNotStarted) {
  desktop::WorkerPool pool(0, 1, std::chrono::seconds(60));
  auto release = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  ASSERT_TRUE(pool.push([started, finished, held = release->get_future().share()] {
    started->set_value();
    held.wait();
    finished->set_value();
  }));
  started->get_future().wait();
  DestroyedFlag queued;
  auto queued_destroyed = queued.flag;
  std::atomic<bool> queued_ran{false};
  ASSERT_TRUE(pool.push([&queued_ran, q = std::move(queued)] { queued_ran = true; }));
  EXPECT_FALSE(pool.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  pool.close();
  EXPECT_TRUE(queued_destroyed->load()) << "the task not yet started is dropped";
  // The running task goes on to its end.
  release->set_value();
  finished->get_future().wait();
  EXPECT_TRUE(pool.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
  EXPECT_FALSE(queued_ran.load());
}

// The process's pools closed at its end: in a process of its own, since they stay closed.
TEST(TaskPoolDeathTest, FinishingWaitsForWorkHandedBetweenThePoolsThenDropsLaterTasks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto release = std::make_shared<std::promise<void>>();
        std::atomic<bool> handed_on_ran{false};
        desktop::spawn_blocking([&, held = release->get_future().share()] {
          held.wait();
          desktop::spawn([&] { handed_on_ran = true; });
        });
        release->set_value();
        const bool idle = desktop::finish_tasks(std::chrono::minutes(1));
        auto later = desktop::run_blocking([] { return 1; });
        bool refused = false;
        try {
          later.get();
        } catch (const std::future_error&) {
          refused = true;
        }
        std::_Exit(idle && handed_on_ran && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TaskPoolDeathTest, FinishingGivesUpOnATaskThatRunsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto never = std::make_shared<std::promise<void>>();
        desktop::spawn([held = never->get_future().share()] { held.wait(); });
        std::_Exit(desktop::finish_tasks(std::chrono::milliseconds(20)) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(WorkerPoolDeathTest, AThreadThatCannotStartEndsTheProcessInsteadOfLeavingItsTaskWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first start: nothing would ever run the task. A later one: the task would wait behind the busy thread.
  for (const int starts : {0, 1}) {
    EXPECT_DEATH(push_two_tasks_with_thread_starts(starts),
                 "failed to spawn thread: task pool: Resource temporarily unavailable")
        << starts << " thread(s) could start";
  }
}

}  // namespace
