#include "desktop/main_thread.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include "desktop/internal.h"

namespace desktop {
namespace {

std::atomic<bool> g_accepting{false};
std::atomic<std::thread::id> g_main_thread{};

gboolean run_task(gpointer data) {
  auto* task = static_cast<Task*>(data);
  // Nothing may unwind into GLib's dispatch.
  try {
    (*task)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
  }
  return G_SOURCE_REMOVE;
}

// The idle source owns the callable: its destroy-notify frees it whether or not it ran.
void free_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

bool post(Task task) {
  if (!g_accepting.load(std::memory_order_acquire)) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), free_task);
  return true;
}

bool is_main_thread() { return g_main_thread.load(std::memory_order_acquire) == std::this_thread::get_id(); }

namespace detail {

void start_main_thread() {
  g_main_thread.store(std::this_thread::get_id(), std::memory_order_release);
  g_accepting.store(true, std::memory_order_release);
}

void stop_accepting_tasks() { g_accepting.store(false, std::memory_order_release); }

}  // namespace detail
}  // namespace desktop
