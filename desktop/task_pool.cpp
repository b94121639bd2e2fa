#include "desktop/task_pool.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "desktop/worker_pool.h"

namespace desktop {
namespace {

WorkerPool& runtime() {
  static WorkerPool* pool = [] {
    std::size_t n = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    return new WorkerPool(n, n, std::chrono::seconds(3600));  // never destroyed: its threads may outlive main()
  }();
  return *pool;
}

WorkerPool& blocking() {
  static WorkerPool* pool = new WorkerPool(0, 64, std::chrono::seconds(10));
  return *pool;
}

}  // namespace

void spawn(Task task) { (void)runtime().push(std::move(task)); }

void spawn_blocking(Task task) { (void)blocking().push(std::move(task)); }

bool finish_tasks(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool idle = false;
  // A task of one pool may hand work to the other: both are idle only when neither has anything after the other
  // settled.
  while (!idle && runtime().wait_idle_until(deadline) && blocking().wait_idle_until(deadline)) {
    idle = runtime().wait_idle_until(std::chrono::steady_clock::now());
  }
  runtime().close();
  blocking().close();
  return idle;
}

}  // namespace desktop
