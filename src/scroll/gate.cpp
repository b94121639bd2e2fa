/*
 * Sets and clears a flag under a mutex and lets waiters sleep on a condition variable until it is
 * set.
 */
#include "src/scroll/gate.h"

namespace varnel {

void Gate::open() {
  {
    const std::lock_guard lock(m_mutex);
    m_open = true;
  }
  m_opened.notify_all();
}

void Gate::close() {
  const std::lock_guard lock(m_mutex);
  m_open = false;
}

bool Gate::is_open() const {
  const std::lock_guard lock(m_mutex);
  return m_open;
}

bool Gate::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // The predicate is tested before sleeping and after each wakeup, so an open gate returns at once
  // and a spurious wakeup does not end the wait.
  return m_opened.wait_for(lock, timeout, [this] { return m_open; });
}

}  // namespace varnel
