/*
 * Keeps the label and id pairs in one list under a mutex, which the lookups scan from the front.
 * Ids come from a separate atomic counter that starts at 1, so taking one needs no lock.
 */
#include "desktop/window_registry.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/window.h"

namespace desktop {
namespace {

// Label -> id of the live windows, readable from any thread without the main thread.
std::mutex g_registry_mutex;
std::vector<std::pair<std::string, std::uint64_t>> g_registry;
std::atomic<std::uint64_t> g_next_id{1};

}  // namespace

namespace detail {

std::uint64_t next_window_id() { return g_next_id.fetch_add(1); }

void registry_add(const std::string& label, std::uint64_t id) {
  std::lock_guard lock(g_registry_mutex);
  g_registry.emplace_back(label, id);
}

void registry_remove(std::uint64_t id) {
  std::lock_guard lock(g_registry_mutex);
  std::erase_if(g_registry, [id](const auto& e) { return e.second == id; });
}

}  // namespace detail

bool Window::exists() const {
  std::lock_guard lock(g_registry_mutex);
  for (const auto& [label, id] : g_registry) {
    if (id == m_id) return true;
  }
  return false;
}

// Duplicate labels are not refused on adding, so the earliest added wins. The answer may be out of
// date once the lock is released.
std::optional<Window> get_window(const std::string& label) {
  std::lock_guard lock(g_registry_mutex);
  for (const auto& [l, id] : g_registry) {
    if (l == label) return Window(l, id);
  }
  return std::nullopt;
}

}  // namespace desktop
