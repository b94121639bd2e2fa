#pragma once

// Reading pixels of the X screen for the capture code. No X types here.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace varnel::native {

// Pixels of the screen, 4 bytes each in the order blue, green, red, unused; rows `stride` bytes apart.
struct GrabbedPixels {
  const std::uint8_t* data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;
};

// The strips of a streamed grab (rows [i * strip_rows, ...) of the rectangle for strip i), each written into one of
// a few slots that the strips take in turn. A strip's pixels stay in its slot until it is released, so the
// grabber's thread fills slots only as fast as they are given back. Any thread.
class StripSlots {
 public:
  StripSlots(std::uint8_t* base, std::int32_t width, std::int32_t height, std::int32_t strip_rows, std::int32_t slots);

  std::int32_t strips() const { return m_strips; }
  std::int32_t strip_rows() const { return m_strip_rows; }

  // Blocks until strip `index` is in its slot; its pixels, or none when the read failed.
  std::optional<GrabbedPixels> wait(std::int32_t index);
  // The strip's pixels are no longer needed: its slot may take the next strip.
  void release(std::int32_t index);

  // The grabber's side: where strip `index` goes; whether its slot is free, with `wait` waiting until it is (false
  // once the user is done without giving it back); marks it filled, or the read failed; the user is done.
  std::uint8_t* slot(std::int32_t index) const;
  bool slot_free(std::int32_t index, bool wait);
  void filled(std::int32_t index, bool ok);
  void abandon();

 private:
  std::uint8_t* m_base;
  std::int32_t m_width, m_height, m_strip_rows, m_slots, m_strips;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::uint8_t> m_ready, m_released;
  bool m_failed = false;
  bool m_abandoned = false;
};

struct ScreenSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Root-window pixels in a rectangle of root pixels, read through a small MIT-SHM segment reused strip by strip
// into one frame buffer that is kept between grabs (fresh memory costs more to touch than the copy; a fresh
// frame is faulted in by two threads). A streamed grab has the server write its strips into the slots of that
// small segment in turn: fresh shared pages cost the server several times more to fault in than to fill, so a
// few megabytes reused beat a frame-sized segment, and the strips are read where they are.
// Without MIT-SHM the strips come through plain GetImage requests. Thread-safe: grabs run one at a time.
// Has the kernel supply the pages of `bytes` of memory just allocated at `data`, in stripes on several threads (the
// calling one among them), before they are written: one fault per page costs several times the writing, most of all
// in a virtual machine, and the kernel clears pages for several threads at once. Where the kernel gives huge pages
// on request, the whole 2 MiB pages inside are asked for as such and all is supplied on the calling thread. A hint:
// pages it does not supply come by faults as before. Any thread.
void populate_pages(std::uint8_t* data, std::size_t bytes);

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

  // Like grab, but reads the pixels straight into `dst` (rows of width * 4 bytes, one after the other) instead of
  // the frame buffer, which it neither makes nor touches.
  bool grab_into(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint8_t* dst);

  // Like grab, but hands `use` the strips of `strip_rows` rows before their pixels are there, on the calling
  // thread, while a thread of the grabber reads them in order into slots as they are released; `use` waits for
  // each strip it takes and releases it once done with its pixels. False when the read failed (after `use`
  // returned), or when the grab could not begin (and `use` was not called).
  bool grab_strips(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::int32_t strip_rows,
                   const std::function<void(StripSlots&)>& use);

  // Whether no grab has started for `idle`; if so, gives the frame buffer (if any) back to the system. The next
  // grab makes a fresh one, which costs the faulting-in of its pages (about 10 ms at 4K).
  bool release_frame_if_idle(std::chrono::steady_clock::duration idle);

  // Size of the root window in pixels; none when the server cannot be reached.
  std::optional<ScreenSize> screen_size();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace varnel::native
