#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "desktop/task.h"

namespace desktop {

// Queues a one-shot task for the GTK main thread; callable from any thread. Tasks run in posting order.
// Returns false (and drops the task) once the event loop has ended or before it was ever started.
bool post(Task task);

// True on the thread that runs (or will run) the event loop: the thread that called run_app.
bool is_main_thread();

// Runs `fn` on the main thread and waits for its value. On the main thread it runs `fn` at once.
// Answers nullopt when the task could not be posted (no loop) or was dropped unrun at the loop's end.
// Never call it while holding a lock that a main-thread task takes.
template <class F, class R = std::invoke_result_t<F&>>
std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> post_and_wait(F fn) {
  using Out = std::conditional_t<std::is_void_v<R>, bool, R>;
  if (is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return true;
    } else {
      return fn();
    }
  }
  auto promise = std::make_shared<std::promise<std::optional<Out>>>();
  auto future = promise->get_future();
  // The guard answers nullopt when the task is destroyed without having run.
  struct Guard {
    std::shared_ptr<std::promise<std::optional<Out>>> promise;
    bool done = false;
    ~Guard() {
      if (!done && promise) promise->set_value(std::nullopt);
    }
  };
  auto guard = std::make_shared<Guard>();  // built in place: a temporary Guard would answer on its own death
  guard->promise = promise;
  bool posted = post([guard, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      guard->promise->set_value(true);
    } else {
      guard->promise->set_value(fn());
    }
    guard->done = true;
  });
  guard.reset();
  if (!posted) return std::nullopt;
  return future.get();
}

}  // namespace desktop
