#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "desktop/task.h"

namespace desktop {

// The task runtime: a fixed pool of worker threads (one per core, at least two) for asynchronous page
// commands. Thread-safe; tasks run in any order and never on the main thread. The pool lives until the
// process ends; its threads are never joined, so the end of the program waits for its tasks (finish_tasks).
// After finish_tasks a task is dropped unrun.
void spawn(Task task);

// The blocking pool: threads for work that waits on disk, network or heavy computation. It grows on demand
// up to 64 threads (idle threads end after 10 s), so a long task never delays the task runtime. Thread-safe.
// After finish_tasks a task is dropped unrun.
void spawn_blocking(Task task);

// For the end of the process, before its static objects are destroyed: waits at most `limit` until neither pool
// has a task queued or running (tasks that running ones hand on included), then closes both, so that no task
// starts any more. True when both were idle; false when a task still runs, and the process must then end without
// destroying what it may use. Any thread but a pool's.
bool finish_tasks(std::chrono::milliseconds limit);

// Runs `fn` in the blocking pool and gives its value through a future (an exception in `fn` reaches the
// future). Thread-safe.
template <class F, class R = std::invoke_result_t<F&>>
std::future<R> run_blocking(F fn) {
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto future = task->get_future();
  spawn_blocking([task] { (*task)(); });
  return future;
}

}  // namespace desktop
