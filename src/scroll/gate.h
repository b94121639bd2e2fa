#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varnel {

// A flag one thread opens and another waits on, woken the moment it opens. Starts closed. Thread-safe.
class Gate {
 public:
  void open();
  void close();
  bool is_open() const;
  // Waits until the gate is open or `timeout` has passed; true when it is open.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_opened;
  bool m_open = false;
};

}  // namespace varnel
