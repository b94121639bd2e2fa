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
    return new WorkerPool(n, n, std::chrono::seconds(3600));  // never destroyed: tasks may outlive main()
  }();
  return *pool;
}

WorkerPool& blocking() {
  static WorkerPool* pool = new WorkerPool(0, 64, std::chrono::seconds(10));
  return *pool;
}

}  // namespace

void spawn(Task task) { runtime().push(std::move(task)); }

void spawn_blocking(Task task) { blocking().push(std::move(task)); }

}  // namespace desktop
