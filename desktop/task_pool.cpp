#include "desktop/task_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kit/thread.h"

namespace desktop {
namespace {

// A pool of worker threads. The state is shared with its threads, which hold it alive, so the pool is never
// destroyed under a running task; threads are detached and live with the process.
class Pool {
 public:
  Pool(std::size_t min_threads, std::size_t max_threads, std::chrono::seconds idle)
      : m_state(std::make_shared<State>()) {
    m_state->min_threads = min_threads;
    m_state->max_threads = max_threads;
    m_state->idle = idle;
  }

  void push(Task task) {
    std::unique_lock lock(m_state->mutex);
    m_state->queue.push_back(std::move(task));
    if (m_state->idle_threads == 0 && m_state->threads < m_state->max_threads) {
      ++m_state->threads;
      if (varnel::Status started = varnel::kit::spawn_detached("task-pool", [state = m_state] { run(state); });
          !started) {
        // The task waits in the queue for a thread that is free or can be started later.
        --m_state->threads;
        std::fprintf(stderr, "task pool: %s\n", started.error().c_str());
      }
    } else {
      m_state->wake.notify_one();
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    std::size_t threads = 0;
    std::size_t idle_threads = 0;
    std::size_t min_threads = 1;
    std::size_t max_threads = 1;
    std::chrono::seconds idle{10};
  };

  static void run(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (state->queue.empty()) {
        ++state->idle_threads;
        bool woke = state->wake.wait_for(lock, state->idle, [&] { return !state->queue.empty(); });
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

  std::shared_ptr<State> m_state;
};

Pool& runtime() {
  static Pool* pool = [] {
    std::size_t n = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    return new Pool(n, n, std::chrono::seconds(3600));  // never destroyed: tasks may outlive main()
  }();
  return *pool;
}

Pool& blocking() {
  static Pool* pool = new Pool(0, 64, std::chrono::seconds(10));
  return *pool;
}

}  // namespace

void spawn(Task task) { runtime().push(std::move(task)); }

void spawn_blocking(Task task) { blocking().push(std::move(task)); }

}  // namespace desktop
