#pragma once

#include <mutex>

namespace varnel {

// The process's one copy of a subsystem's ports: set by the application at start-up (and by tests), copied out by
// every reader, so a reader never holds the lock while it calls a port. Thread-safe.
template <class Ports>
class PortCell {
 public:
  void set(Ports ports) {
    const std::lock_guard lock(m_mutex);
    m_ports = std::move(ports);
  }
  Ports get() const {
    const std::lock_guard lock(m_mutex);
    return m_ports;
  }

 private:
  mutable std::mutex m_mutex;
  Ports m_ports;
};

}  // namespace varnel
