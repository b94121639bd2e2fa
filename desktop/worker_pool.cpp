#include "desktop/worker_pool.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "kit/fatal.h"
#include "kit/thread.h"

namespace desktop {

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> queue;
  std::size_t threads = 0;
  std::size_t idle_threads = 0;
  std::size_t min_threads = 1;
  std::size_t max_threads = 1;
  std::chrono::seconds idle{10};
};

WorkerPool::WorkerPool(std::size_t min_threads, std::size_t max_threads, std::chrono::seconds idle, ThreadStarter start)
    : m_state(std::make_shared<State>()), m_start(std::move(start)) {
  m_state->min_threads = min_threads;
  m_state->max_threads = max_threads;
  m_state->idle = idle;
  if (!m_start) m_start = varnel::kit::spawn_detached;
}

void WorkerPool::push(Task task) {
  std::unique_lock lock(m_state->mutex);
  m_state->queue.push_back(std::move(task));
  // Each idle thread takes one task: a second task pushed before the woken thread has taken the first would
  // otherwise wait behind it, as long as it runs (a blocking task: a network request, a wait for another thread).
  if (m_state->queue.size() > m_state->idle_threads && m_state->threads < m_state->max_threads) {
    ++m_state->threads;
    if (varnel::Status started = m_start("task-pool", [state = m_state] { run(state); }); !started) {
      varnel::kit::fatal("desktop::task_pool", "failed to spawn thread: task pool: " + started.error());
    }
  } else {
    m_state->wake.notify_one();
  }
}

void WorkerPool::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->queue.empty()) {
      ++state->idle_threads;
      const bool woke = state->wake.wait_for(lock, state->idle, [&] { return !state->queue.empty(); });
      --state->idle_threads;
      if (!woke && state->threads > state->min_threads) {
        --state->threads;
        return;
      }
      continue;
    }
    auto task = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "pool task failed: %s\n", e.what());
    }
    task = Task();  // the task's captures are released outside the lock
    lock.lock();
  }
}

}  // namespace desktop
