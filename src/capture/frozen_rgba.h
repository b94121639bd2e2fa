#pragma once

// A frozen display's pixels as the overlay page takes them (RGBA, alpha 255) in sealed shared memory, written
// once while the overlay window is built and its page loads, so that the page's request finds them ready.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/posix_io.h"

namespace varnel {

// Thread-safe.
class FrozenRgba {
 public:
  // Nothing written yet; `bgrx` (blue, green, red, unused; width * 4 bytes a row) is kept until write().
  FrozenRgba(std::shared_ptr<const std::vector<std::uint8_t>> bgrx, std::size_t width, std::size_t height);
  FrozenRgba(const FrozenRgba&) = delete;
  FrozenRgba& operator=(const FrozenRgba&) = delete;

  // Writes the shared memory (once; later calls do nothing). Any thread.
  void write();
  // Waits for write() and gives the sealed memory's descriptor (still owned here), or -1 when it could not be
  // made.
  int wait_fd();
  std::size_t size() const { return m_width * m_height * 4; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_written;
  bool m_started = false;
  bool m_done = false;
  std::shared_ptr<const std::vector<std::uint8_t>> m_bgrx;
  const std::size_t m_width;
  const std::size_t m_height;
  kit::UniqueFd m_fd;
};

}  // namespace varnel
