#pragma once

// Reading pixels of the X screen for the capture code. No X types here.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace varnel::native {

// Pixels of the screen, 4 bytes each in the order blue, green, red, unused; rows `stride` bytes apart.
struct GrabbedPixels {
  const std::uint8_t* data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;
};

// How many of a streamed grab's top rows the server has written so far; other threads wait on it.
class RowsReady {
 public:
  // Blocks until `rows` rows are there; false when the read failed before.
  bool wait_for(std::int32_t rows) const {
    for (;;) {
      const std::int32_t now = m_rows.load(std::memory_order_acquire);
      if (now < 0) return false;
      if (now >= rows) return true;
      m_rows.wait(now, std::memory_order_acquire);
    }
  }
  void publish(std::int32_t rows) {
    m_rows.store(rows, std::memory_order_release);
    m_rows.notify_all();
  }
  void fail() { publish(-1); }

 private:
  std::atomic<std::int32_t> m_rows{0};
};

struct ScreenSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Root-window pixels in a rectangle of root pixels, read through a small MIT-SHM segment reused strip by strip
// into one frame buffer that is kept between grabs (fresh memory costs more to touch than the copy; a fresh
// frame is faulted in by two threads). A streamed grab has the server write into a shared segment as large as the
// frame instead, kept between grabs the same way.
// Without MIT-SHM the strips come through plain GetImage requests. Thread-safe: grabs run one at a time.
class ScreenGrabber {
 public:
  // The grabber of this process; it connects to the X server on first use and again after a lost connection.
  static ScreenGrabber& shared();

  ScreenGrabber();
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // Reads the rectangle, which must lie inside the root window with width and height >= 1, and hands the
  // pixels to `use` while the frame buffer is held (the view is invalid once `use` returns).
  // False when the server cannot be reached, the rectangle is outside the screen, or the screen is not 24/32-bit.
  bool grab(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
            const std::function<void(const GrabbedPixels&)>& use);

  // Like grab, but hands `use` the frame before its pixels are there, on the calling thread, while a thread of the
  // grabber reads the strips in order; `use` waits on the RowsReady for the rows it needs. False when the read
  // failed (after `use` returned), or when the grab could not begin (and `use` was not called).
  bool grab_streamed(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     const std::function<void(const GrabbedPixels&, const RowsReady&)>& use);

  // Gives the frame buffer and segment back to the system when no grab has started for `idle`; true when one was
  // released.
  // The next grab makes a fresh one, which costs the faulting-in of its pages (about 10 ms at 4K).
  bool release_frame_if_idle(std::chrono::steady_clock::duration idle);

  // Size of the root window in pixels; none when the server cannot be reached.
  std::optional<ScreenSize> screen_size();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace varnel::native
