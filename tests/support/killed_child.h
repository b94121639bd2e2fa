#pragma once

// Kills a child process at a random moment of endless work, for tests of what a process killed mid-write leaves.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace varnel::test_support {

// Forks a child that runs `work(n)` for n = 0, 1, 2, ... without end, waits until it has started, sleeps a random
// time below `window` and kills it with SIGKILL. Fails when the child cannot be made or reaped.
template <class Work>
testing::AssertionResult kill_child_at_random_moment(Work&& work, std::chrono::microseconds window,
                                                     std::mt19937& random) {
  int ready[2];
  if (::pipe(ready) != 0) return testing::AssertionFailure() << "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    ::close(ready[0]);
    (void)!::write(ready[1], "r", 1);
    for (int n = 0;; ++n) work(n);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool started = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (started) {
    std::this_thread::sleep_for(
        std::chrono::microseconds(random() % static_cast<unsigned>(window.count() > 0 ? window.count() : 1)));
  }
  ::kill(child, SIGKILL);
  if (::waitpid(child, nullptr, 0) != child) return testing::AssertionFailure() << "waitpid failed";
  if (!started) return testing::AssertionFailure() << "the child did not start";
  return testing::AssertionSuccess();
}

}  // namespace varnel::test_support
