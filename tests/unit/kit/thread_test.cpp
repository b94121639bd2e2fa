#include "kit/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace varnel::kit {
namespace {

// The name the running thread carries.
std::string own_name() {
  std::array<char, 32> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) return "?";
  return name.data();
}

TEST(SpawnDetached, RunsTheWorkOnANamedThread) {
  struct Row {
    std::string given, seen;
  };
  const Row kRows[] = {
      {"scroll-capture", "scroll-capture"}, {"a-name-longer-than-fifteen", "a-name-longer-t"},  // Linux keeps 15 bytes
  };
  for (const Row& row : kRows) {
    // Shared: the detached thread may still hold it after the answer arrived.
    auto seen = std::make_shared<std::promise<std::pair<std::string, bool>>>();
    auto answer = seen->get_future();
    const auto caller = std::this_thread::get_id();
    const Status started = spawn_detached(row.given, [seen, caller] {
      seen->set_value({own_name(), std::this_thread::get_id() != caller});
    });
    ASSERT_TRUE(started) << started.error();
    const auto [name, other_thread] = answer.get();
    EXPECT_EQ(name, row.seen);
    EXPECT_TRUE(other_thread);
  }
}

}  // namespace
}  // namespace varnel::kit
