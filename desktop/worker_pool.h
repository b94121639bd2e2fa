#pragma once
// A pool of worker threads that grows on demand; the task runtime and the blocking pool are two of them.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "desktop/task.h"
#include "kit/result.h"

namespace desktop {

// Thread-safe. Tasks run in any order on the pool's threads. The pool's state is shared with its threads, which
// hold it alive, so a pool is never destroyed under a running task; threads are detached and live on after it.
// For the end of the process a pool waits until its work is done (wait_idle_until) and then closes (close).
class WorkerPool {
 public:
  // Starts a detached thread that runs the body; an error when none can be started.
  using ThreadStarter = std::function<varnel::Status(std::string_view name, std::function<void()> body)>;

  // Between `min_threads` and `max_threads` threads; a thread above the minimum ends after `idle` without work.
  // `start` starts the threads (kit::spawn_detached when empty).
  WorkerPool(std::size_t min_threads, std::size_t max_threads, std::chrono::seconds idle, ThreadStarter start = {});

  // Queues the task and starts a thread for it when no idle thread is left for it (each takes one of the queued
  // tasks) and the pool may grow. A thread that cannot be
  // started ends the process: the task would otherwise wait, and its caller with it, for a thread that may never
  // come. A closed pool refuses the task: false, and the task is destroyed unrun on the calling thread.
  bool push(Task task);

  // Waits until no task is queued or running (tasks pushed meanwhile, by running ones, included) or the deadline
  // passes; true when the pool was idle.
  bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

  // Refuses every later task, drops the tasks not yet started (destroyed unrun) and lets idle threads end. A task
  // running goes on to its end.
  void close();

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> m_state;
  ThreadStarter m_start;
};

}  // namespace desktop
