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
  std::condition_variable settled;  // the queue emptied and no task runs
  std::deque<Task> queue;
  std::size_t threads = 0;
  std::size_t idle_threads = 0;
  std::size_t running = 0;
  bool closed = false;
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

bool WorkerPool::push(Task task) {
  std::unique_lock lock(m_state->mutex);
  if (m_state->closed) {
    lock.unlock();
    return false;  // the task is destroyed here, unrun, outside the lock
  }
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
  return true;
}

bool WorkerPool::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_state->mutex);
  return m_state->settled.wait_until(lock, deadline, [&] { return m_state->queue.empty() && m_state->running == 0; });
}

void WorkerPool::close() {
  std::deque<Task> unstarted;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    unstarted.swap(m_state->queue);
  }
  m_state->wake.notify_all();
  // Destroyed outside the lock: a task's captures may answer their callers as they go.
  unstarted.clear();
}

void WorkerPool::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->closed) {
      --state->threads;
      return;
    }
    if (state->queue.empty()) {
      ++state->idle_threads;
      const bool woke = state->wake.wait_for(lock, state->idle, [&] { return !state->queue.empty() || state->closed; });
      --state->idle_threads;
      if (!woke && state->threads > state->min_threads) {
        --state->threads;
        return;
      }
      continue;
    }
    auto task = std::move(state->queue.front());
    state->queue.pop_front();
    ++state->running;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "pool task failed: %s\n", e.what());
    }
    task = Task();  // the task's captures are released outside the lock
    lock.lock();
    if (--state->running == 0 && state->queue.empty()) state->settled.notify_all();
  }
}

}  // namespace desktop
