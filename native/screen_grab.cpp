#include "native/screen_grab.h"

#include "native/x_connection.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace varnel::native {
namespace {

// Two strip slots of this size: the server fills one while the other is copied out.
constexpr std::size_t kSlotBytes = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
// Below this the second thread costs more than it saves.
constexpr std::size_t kPrefaultFrom = std::size_t{4} << 20;
// Strip height of a streamed grab.
constexpr std::int32_t kStreamedStripRows = 64;

struct Unmap {
  std::size_t size = 0;
  void operator()(std::uint8_t* p) const { munmap(p, size); }
};

}  // namespace

struct ScreenGrabber::Impl {
  std::mutex mutex;
  std::unique_ptr<XConnection> x;
  bool bgrx = false;  // the root's pixels are 32-bit little-endian with red in bits 16-23

  // The strip segment, attached to the current connection.
  std::uint8_t* shm_addr = nullptr;
  xcb_shm_seg_t shm_seg = 0;

  std::unique_ptr<std::uint8_t, Unmap> frame{nullptr, Unmap{}};
  std::size_t frame_bytes = 0;

  // A segment as large as a frame, which the server writes a streamed grab into directly; attached to the
  // current connection and kept between grabs like the frame buffer.
  struct FrameSegment {
    std::uint8_t* addr = nullptr;
    std::size_t bytes = 0;
    xcb_shm_seg_t seg = 0;
  };
  FrameSegment frame_segment;
  std::chrono::steady_clock::time_point last_grab{};

  ~Impl() { drop_connection(); }

  // A new connection gets a new segment too.
  void drop_connection() {
    drop_frame_segment();
    if (x && shm_seg != 0 && !xcb_connection_has_error(x->get())) xcb_shm_detach(x->get(), shm_seg);
    shm_seg = 0;
    x.reset();
    if (shm_addr != nullptr) shmdt(shm_addr);
    shm_addr = nullptr;
  }

  bool connect() {
    if (x && !xcb_connection_has_error(x->get())) return true;
    drop_connection();
    auto conn = std::make_unique<XConnection>();
    if (!conn->valid()) return false;
    x = std::move(conn);
    bgrx = root_is_bgrx();
    attach_shm();
    return true;
  }

  bool root_is_bgrx() const {
    const auto* setup = xcb_get_setup(x->get());
    const auto& screen = x->screen();
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    if (screen.root_depth != 24 && screen.root_depth != 32) return false;
    bool bpp32 = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
      if (it.data->depth == screen.root_depth) bpp32 = it.data->bits_per_pixel == 32;
    if (!bpp32) return false;
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem > 0; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
        if (v.data->visual_id == screen.root_visual)
          return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
    return false;
  }

  struct Segment {
    std::uint8_t* addr = nullptr;
    xcb_shm_seg_t seg = 0;
  };

  // A fresh shared segment of `bytes`, attached by the server; none when either side refuses it. Once the server
  // holds it the segment is marked for removal, so it goes away with the last user.
  std::optional<Segment> attach_segment(std::size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return std::nullopt;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return std::nullopt;
    }
    const auto seg = xcb_generate_id(x->get());
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(x->get(), xcb_shm_attach_checked(x->get(), seg, static_cast<std::uint32_t>(id), 0)));
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      shmdt(addr);
      return std::nullopt;
    }
    return Segment{static_cast<std::uint8_t*>(addr), seg};
  }

  // Attaches the strip segment when the server has MIT-SHM and shares memory with us; else plain GetImage.
  void attach_shm() {
    const auto* ext = xcb_get_extension_data(x->get(), &xcb_shm_id);
    if (ext == nullptr || !ext->present) return;
    if (const auto segment = attach_segment(2 * kSlotBytes)) {
      shm_addr = segment->addr;
      shm_seg = segment->seg;
    }
  }

  struct Frame {
    std::uint8_t* data = nullptr;  // null when no memory could be had
    bool fresh = false;            // its pages are still to be faulted in
  };

  // The frame buffer, at least `bytes` long.
  Frame frame_buffer(std::size_t bytes) {
    if (frame && frame_bytes >= bytes) return {frame.get(), false};
    const std::size_t size = (bytes + kPage - 1) / kPage * kPage;
    // Plain pages: huge pages were faster on average here but stalled now and then for compaction.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return {};
    frame = std::unique_ptr<std::uint8_t, Unmap>(static_cast<std::uint8_t*>(p), Unmap{size});
    frame_bytes = size;
    return {frame.get(), true};
  }

  void drop_frame_segment() {
    if (frame_segment.addr == nullptr) return;
    if (x && !xcb_connection_has_error(x->get())) xcb_shm_detach(x->get(), frame_segment.seg);
    shmdt(frame_segment.addr);
    frame_segment = {};
  }

  // The frame segment, at least `bytes` long; none when the server cannot share one. `fresh` as for frame_buffer.
  std::optional<std::pair<std::uint8_t*, bool>> frame_segment_for(std::size_t bytes) {
    if (shm_seg == 0) return std::nullopt;  // no MIT-SHM with this server
    if (frame_segment.addr != nullptr && frame_segment.bytes >= bytes) return std::pair{frame_segment.addr, false};
    drop_frame_segment();
    const std::size_t size = (bytes + kPage - 1) / kPage * kPage;
    const auto segment = attach_segment(size);
    if (!segment) return std::nullopt;
    frame_segment = FrameSegment{segment->addr, size, segment->seg};
    return std::pair{frame_segment.addr, true};
  }

  // Asks for every strip at once, each written by the server straight into its place in the frame segment, and
  // tells `ready` of each as its reply comes, in order.
  bool read_into_segment(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h, RowsReady& ready) {
    auto* c = x->get();
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    std::vector<std::pair<xcb_shm_get_image_cookie_t, std::int32_t>> requests;  // and the rows done after it
    for (std::int32_t y = y0; y < y0 + h; y += kStreamedStripRows) {
      const std::int32_t rows = std::min(kStreamedStripRows, y0 + h - y);
      requests.emplace_back(xcb_shm_get_image(c, x->root(), static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y),
                                              static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(rows), ~0u,
                                              XCB_IMAGE_FORMAT_Z_PIXMAP, frame_segment.seg,
                                              static_cast<std::uint32_t>(static_cast<std::size_t>(y - y0) * row)),
                            y - y0 + rows);
    }
    xcb_flush(c);
    bool ok = true;
    for (const auto& [cookie, done] : requests) {
      if (!ok) {
        xcb_discard_reply(c, cookie.sequence);
        continue;
      }
      XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, nullptr));
      if (reply)
        ready.publish(done);
      else
        ok = false;
    }
    return ok;
  }

  struct Target {
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    std::size_t bytes = 0;
    bool fresh = false;
  };

  // Connects, and checks that the rectangle lies on a screen of pixels we can read.
  bool check(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h) {
    if (!connect() || !bgrx) return false;
    const auto& screen = x->screen();
    return w >= 1 && h >= 1 && x0 >= 0 && y0 >= 0 && std::int64_t{x0} + w <= screen.width_in_pixels &&
           std::int64_t{y0} + h <= screen.height_in_pixels;
  }

  // Checks the rectangle and readies the frame buffer for it; none when the grab cannot begin.
  std::optional<Target> begin(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h) {
    if (!check(x0, y0, w, h)) return std::nullopt;
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    const std::size_t bytes = stride * static_cast<std::size_t>(h);
    last_grab = std::chrono::steady_clock::now();
    const auto [data, fresh] = frame_buffer(bytes);
    if (data == nullptr) return std::nullopt;
    return Target{data, stride, bytes, fresh};
  }

  // Fresh memory costs more to fault in than to copy into: a second thread faults in the back half while the
  // strips fill the front (populating never changes a page that is already written). None for a used frame.
  static std::jthread prefault(const Target& t) {
    if (!t.fresh || t.bytes < kPrefaultFrom) return {};
    const std::size_t half = t.bytes / 2 / kPage * kPage;
    try {
      return std::jthread(
          [start = t.pixels + half, length = t.bytes - half] { madvise(start, length, MADV_POPULATE_WRITE); });
    } catch (const std::system_error&) {
      return {};
    }
  }

  // Rows per request: as many as a slot holds, fewer when someone waits on the rows (they start sooner).
  static std::int32_t strip_rows(std::size_t row_bytes, bool streamed) {
    const auto fit = static_cast<std::int32_t>(std::max<std::size_t>(1, kSlotBytes / row_bytes));
    return streamed ? std::min(fit, kStreamedStripRows) : fit;
  }

  bool read(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h, std::uint8_t* dst, RowsReady* ready) {
    return shm_seg != 0 ? read_shm(x0, y0, w, h, dst, ready) : read_plain(x0, y0, w, h, dst, ready);
  }

  // `ready`, when given, learns of every strip copied and of a failure.
  bool read_shm(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h, std::uint8_t* dst,
                RowsReady* ready = nullptr) {
    auto* c = x->get();
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    const std::int32_t rows_per_strip = strip_rows(row, ready != nullptr);
    if (static_cast<std::size_t>(rows_per_strip) * row > kSlotBytes) return false;  // one row wider than a slot

    struct Pending {
      xcb_shm_get_image_cookie_t cookie;
      std::int32_t y, rows;
      std::uint32_t offset;
    };
    auto request = [&](std::int32_t y, int slot) {
      const std::int32_t rows = std::min(rows_per_strip, y0 + h - y);
      const auto offset = static_cast<std::uint32_t>(slot * kSlotBytes);
      return Pending{xcb_shm_get_image(c, x->root(), static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y),
                                       static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(rows), ~0u,
                                       XCB_IMAGE_FORMAT_Z_PIXMAP, shm_seg, offset),
                     y, rows, offset};
    };
    // Two strips in flight: while one is copied out, the server writes the next into the other slot.
    Pending pending[2];
    int in_flight = 0;
    std::int32_t next_y = y0;
    int slot = 0;
    for (; in_flight < 2 && next_y < y0 + h; ++in_flight, slot ^= 1) {
      pending[slot] = request(next_y, slot);
      next_y += pending[slot].rows;
    }
    bool ok = true;
    for (int current = 0; in_flight > 0; current ^= 1, --in_flight) {
      const Pending p = pending[current];
      XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, p.cookie, nullptr));
      if (!reply) ok = false;
      if (ok) {
        const auto* src = shm_addr + p.offset;
        std::memcpy(dst + static_cast<std::size_t>(p.y - y0) * row, src, row * static_cast<std::size_t>(p.rows));
        if (ready != nullptr) ready->publish(p.y - y0 + p.rows);
      }
      if (ok && next_y < y0 + h) {
        pending[current] = request(next_y, current);
        next_y += pending[current].rows;
        ++in_flight;
      }
    }
    return ok;
  }

  bool read_plain(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h, std::uint8_t* dst,
                  RowsReady* ready = nullptr) {
    auto* c = x->get();
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    const std::int32_t rows_per_strip = strip_rows(row, ready != nullptr);
    for (std::int32_t y = y0; y < y0 + h; y += rows_per_strip) {
      const std::int32_t rows = std::min(rows_per_strip, y0 + h - y);
      XcbReply<xcb_get_image_reply_t> reply(
          xcb_get_image_reply(c,
                              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), static_cast<std::int16_t>(x0),
                                            static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                                            static_cast<std::uint16_t>(rows), ~0u),
                              nullptr));
      if (!reply) return false;
      const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
      if (length < row * static_cast<std::size_t>(rows)) return false;
      std::memcpy(dst + static_cast<std::size_t>(y - y0) * row, xcb_get_image_data(reply.get()),
                  row * static_cast<std::size_t>(rows));
      if (ready != nullptr) ready->publish(y - y0 + rows);
    }
    return true;
  }
};

ScreenGrabber& ScreenGrabber::shared() {
  static ScreenGrabber grabber;
  return grabber;
}

ScreenGrabber::ScreenGrabber() : m_impl(std::make_unique<Impl>()) {}
ScreenGrabber::~ScreenGrabber() = default;

bool ScreenGrabber::release_frame_if_idle(std::chrono::steady_clock::duration idle) {
  std::lock_guard lock(m_impl->mutex);
  if ((!m_impl->frame && m_impl->frame_segment.addr == nullptr) ||
      std::chrono::steady_clock::now() - m_impl->last_grab < idle)
    return false;
  m_impl->frame.reset();
  m_impl->frame_bytes = 0;
  m_impl->drop_frame_segment();
  return true;
}

std::optional<ScreenSize> ScreenGrabber::screen_size() {
  std::lock_guard lock(m_impl->mutex);
  if (!m_impl->connect()) return std::nullopt;
  const auto& s = m_impl->x->screen();
  return ScreenSize{s.width_in_pixels, s.height_in_pixels};
}

bool ScreenGrabber::grab(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                         const std::function<void(const GrabbedPixels&)>& use) {
  std::lock_guard lock(m_impl->mutex);
  const auto frame = m_impl->begin(x, y, width, height);
  if (!frame) return false;
  bool ok = false;
  {
    std::jthread prefault = m_impl->prefault(*frame);
    ok = m_impl->read(x, y, width, height, frame->pixels, nullptr);
  }
  if (!ok) return false;
  use(GrabbedPixels{frame->pixels, width, height, frame->stride});
  return true;
}

bool ScreenGrabber::grab_streamed(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                  const std::function<void(const GrabbedPixels&, const RowsReady&)>& use) {
  std::lock_guard lock(m_impl->mutex);
  auto& impl = *m_impl;
  if (!impl.check(x, y, width, height)) return false;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::size_t bytes = stride * static_cast<std::size_t>(height);
  impl.last_grab = std::chrono::steady_clock::now();
  // Into the frame segment when the server shares memory, which saves copying each strip out of a slot; else
  // through the frame buffer.
  const auto segment = impl.frame_segment_for(bytes);
  std::optional<Impl::Target> target;
  if (segment)
    target = Impl::Target{segment->first, stride, bytes, segment->second};
  else
    target = impl.begin(x, y, width, height);
  if (!target) return false;

  RowsReady ready;
  bool ok = false;
  auto read = [&] {
    ok = segment ? impl.read_into_segment(x, y, width, height, ready)
                 : impl.read(x, y, width, height, target->pixels, &ready);
    if (!ok) ready.fail();
  };
  {
    std::jthread prefault = Impl::prefault(*target);
    std::jthread reader;
    try {
      reader = std::jthread(read);
    } catch (const std::system_error&) {
      read();  // no thread to be had: all of it first
    }
    use(GrabbedPixels{target->pixels, width, height, stride}, ready);
  }
  return ok;
}

}  // namespace varnel::native
