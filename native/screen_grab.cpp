#include "native/screen_grab.h"

#include "native/x_connection.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace varnel::native {
namespace {

// Two strip slots of this size: the server fills one while the other is copied out.
constexpr std::size_t kSlotBytes = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Below this the second thread costs more than it saves.
constexpr std::size_t kPrefaultFrom = std::size_t{4} << 20;

struct Unmap {
  std::size_t size = 0;
  void operator()(std::uint8_t* p) const { munmap(p, size); }
};

}  // namespace

// Whether the kernel gives huge pages to memory that asks for them (transparent huge pages "always" or "madvise").
bool huge_pages_on_request() {
  static const bool on = [] {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(in, modes);
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
  }();
  return on;
}

void populate_pages(std::uint8_t* data, std::size_t bytes) {
  constexpr std::size_t kLeastStripe = std::size_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) / kPage * kPage;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / kPage * kPage;
  if (end <= begin) return;
  const std::size_t total = end - begin;
  // Huge pages for the whole ones inside, supplied on this thread (a few dozen of them): in a virtual machine every
  // fresh 4 KiB page costs a trap at its first write even once populated, about 90 ms for a 4K frame here against
  // about 15 ms in 2 MiB pages (30 fresh frames each: mean 95-106 ms, worst 135-168 ms, against mean 13-22 ms,
  // worst 45-75 ms with the compaction that huge pages sometimes wait for), and on a busy machine the threads of
  // the striped supply below waited longer to run than the work took. Where the kernel has none to give, the
  // pages are plain ones and still supplied at once.
  const auto huge_begin = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const auto huge_end = end / kHugePage * kHugePage;
  if (huge_end > huge_begin && huge_pages_on_request() &&
      madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE) == 0) {
    (void)madvise(reinterpret_cast<void*>(begin), total, MADV_POPULATE_WRITE);
    return;
  }
  const std::size_t stripes = std::clamp<std::size_t>(
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), total / kLeastStripe), 1, 8);
  const std::size_t per = (total / stripes + kPage - 1) / kPage * kPage;
  const auto stripe = [begin, end, per](std::size_t i) {
    const std::uintptr_t from = begin + i * per;
    if (from >= end) return;
    (void)madvise(reinterpret_cast<void*>(from), std::min<std::uintptr_t>(per, end - from), MADV_POPULATE_WRITE);
  };
  std::vector<std::jthread> workers;
  for (std::size_t i = 1; i < stripes; ++i) {
    try {
      workers.emplace_back(stripe, i);
    } catch (const std::system_error&) {
      stripe(i);  // no thread to be had: this one does it
    }
  }
  stripe(0);
}

struct ScreenGrabber::Impl {
  std::mutex mutex;
  std::unique_ptr<XConnection> x;
  bool bgrx = false;  // the root's pixels are 32-bit little-endian with red in bits 16-23

  // The strip segment, attached to the current connection.
  std::uint8_t* shm_addr = nullptr;
  xcb_shm_seg_t shm_seg = 0;
  std::size_t shm_bytes = 0;

  std::unique_ptr<std::uint8_t, Unmap> frame{nullptr, Unmap{}};
  std::size_t frame_bytes = 0;

  std::chrono::steady_clock::time_point last_grab{};

  ~Impl() { drop_connection(); }

  // A new connection gets a new segment too.
  void drop_connection() {
    if (x && shm_seg != 0 && !xcb_connection_has_error(x->get())) xcb_shm_detach(x->get(), shm_seg);
    shm_seg = 0;
    x.reset();
    if (shm_addr != nullptr) shmdt(shm_addr);
    shm_addr = nullptr;
    shm_bytes = 0;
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
      shm_bytes = 2 * kSlotBytes;
      // Our side of the pages in one call rather than a fault per page as the strips are read.
      (void)madvise(shm_addr, shm_bytes, MADV_POPULATE_WRITE);  // a hint
    }
  }

  // Grows the strip segment to at least `bytes` (strips of very wide screens); false when it cannot, and the old
  // one stays.
  bool strip_segment_of(std::size_t bytes) {
    if (shm_seg == 0) return false;
    if (shm_bytes >= bytes) return true;
    const std::size_t size = (bytes + kPage - 1) / kPage * kPage;
    const auto segment = attach_segment(size);
    if (!segment) return false;
    xcb_shm_detach(x->get(), shm_seg);
    shmdt(shm_addr);
    shm_addr = segment->addr;
    shm_seg = segment->seg;
    shm_bytes = size;
    (void)madvise(shm_addr, shm_bytes, MADV_POPULATE_WRITE);  // a hint
    return true;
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

  // Reads the strips into the strip segment's slots, asking for as many as there are free slots and waiting for
  // a slot only when none is in flight.
  bool read_strips_shm(std::int32_t x0, std::int32_t y0, StripSlots& strips, std::int32_t slots, std::int32_t w,
                       std::int32_t h) {
    auto* c = x->get();
    const std::int32_t count = strips.strips();
    std::vector<xcb_shm_get_image_cookie_t> cookies(static_cast<std::size_t>(count));
    std::int32_t asked = 0;
    std::int32_t answered = 0;
    bool ok = true;
    while (answered < count) {
      bool asked_more = false;
      while (asked < count && asked - answered < slots && strips.slot_free(asked, false)) {
        const std::int32_t y = asked * strips.strip_rows();
        const std::int32_t rows = std::min(strips.strip_rows(), h - y);
        const auto offset = static_cast<std::uint32_t>(strips.slot(asked) - shm_addr);
        cookies[static_cast<std::size_t>(asked)] =
            xcb_shm_get_image(c, x->root(), static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0 + y),
                              static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(rows), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, shm_seg, offset);
        ++asked;
        asked_more = true;
      }
      if (asked_more) xcb_flush(c);
      if (answered < asked) {
        XcbReply<xcb_shm_get_image_reply_t> reply(
            xcb_shm_get_image_reply(c, cookies[static_cast<std::size_t>(answered)], nullptr));
        ok = static_cast<bool>(reply);
        strips.filled(answered, ok);
        ++answered;
        if (!ok) break;
        continue;
      }
      // Nothing in flight: the next strip waits for its slot.
      if (!strips.slot_free(asked, true)) break;
    }
    for (std::int32_t i = answered; i < asked; ++i) xcb_discard_reply(c, cookies[static_cast<std::size_t>(i)].sequence);
    return ok && answered == count;
  }

  // Without shared memory: plain GetImage requests, each copied into its slot of a buffer of ours.
  bool read_strips_plain(std::int32_t x0, std::int32_t y0, StripSlots& strips, std::int32_t w, std::int32_t h) {
    auto* c = x->get();
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (std::int32_t i = 0; i < strips.strips(); ++i) {
      if (!strips.slot_free(i, true)) return false;
      const std::int32_t y = i * strips.strip_rows();
      const std::int32_t rows = std::min(strips.strip_rows(), h - y);
      XcbReply<xcb_get_image_reply_t> reply(
          xcb_get_image_reply(c,
                              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), static_cast<std::int16_t>(x0),
                                            static_cast<std::int16_t>(y0 + y), static_cast<std::uint16_t>(w),
                                            static_cast<std::uint16_t>(rows), ~0u),
                              nullptr));
      const bool whole = reply && static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) >=
                                      row * static_cast<std::size_t>(rows);
      if (whole) std::memcpy(strips.slot(i), xcb_get_image_data(reply.get()), row * static_cast<std::size_t>(rows));
      strips.filled(i, whole);
      if (!whole) return false;
    }
    return true;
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

  // Rows per request: as many as a slot holds.
  static std::int32_t strip_rows(std::size_t row_bytes) {
    return static_cast<std::int32_t>(std::max<std::size_t>(1, kSlotBytes / row_bytes));
  }

  bool read(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h, std::uint8_t* dst) {
    return shm_seg != 0 ? read_shm(x0, y0, w, h, dst) : read_plain(x0, y0, w, h, dst);
  }

  bool read_shm(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h, std::uint8_t* dst) {
    auto* c = x->get();
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    const std::int32_t rows_per_strip = strip_rows(row);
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
      }
      if (ok && next_y < y0 + h) {
        pending[current] = request(next_y, current);
        next_y += pending[current].rows;
        ++in_flight;
      }
    }
    return ok;
  }

  bool read_plain(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h, std::uint8_t* dst) {
    auto* c = x->get();
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    const std::int32_t rows_per_strip = strip_rows(row);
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
  if (std::chrono::steady_clock::now() - m_impl->last_grab < idle) return false;
  m_impl->frame.reset();
  m_impl->frame_bytes = 0;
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
    ok = m_impl->read(x, y, width, height, frame->pixels);
  }
  if (!ok) return false;
  use(GrabbedPixels{frame->pixels, width, height, frame->stride});
  return true;
}

bool ScreenGrabber::grab_into(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                              std::uint8_t* dst) {
  std::lock_guard lock(m_impl->mutex);
  if (dst == nullptr || !m_impl->check(x, y, width, height)) return false;
  m_impl->last_grab = std::chrono::steady_clock::now();
  return m_impl->read(x, y, width, height, dst);
}

bool ScreenGrabber::grab_strips(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                std::int32_t strip_rows, const std::function<void(StripSlots&)>& use) {
  std::lock_guard lock(m_impl->mutex);
  auto& impl = *m_impl;
  if (strip_rows < 1 || !impl.check(x, y, width, height)) return false;
  impl.last_grab = std::chrono::steady_clock::now();
  const std::size_t slot_bytes = static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(strip_rows);
  const std::int32_t count = (height + strip_rows - 1) / strip_rows;
  // A thread holds a slot only while it filters the strip out, and the server refills a slot far faster than a
  // strip is compressed, so a few slots keep every thread busy. More cost more: the server faults in the pages of
  // every slot it writes the first time, at about 5 ms a megabyte here.
  constexpr std::int32_t kSlots = 4;
  const bool shared = impl.strip_segment_of(kSlots * slot_bytes);
  std::uint8_t* base = nullptr;
  std::int32_t slots = 0;
  if (shared) {
    base = impl.shm_addr;
    slots = std::min(count, kSlots);
  } else {
    slots = std::min(count, kSlots);
    base = impl.frame_buffer(static_cast<std::size_t>(slots) * slot_bytes).data;
    if (base == nullptr) return false;
  }
  StripSlots strips(base, width, height, strip_rows, slots);
  bool ok = false;
  {
    std::jthread reader;
    try {
      reader = std::jthread([&] {
        ok = shared ? impl.read_strips_shm(x, y, strips, slots, width, height)
                    : impl.read_strips_plain(x, y, strips, width, height);
        if (!ok) strips.filled(-1, false);
      });
    } catch (const std::system_error&) {
      return false;  // the strips need a reader beside their user
    }
    use(strips);
    strips.abandon();
  }
  return ok;
}

StripSlots::StripSlots(std::uint8_t* base, std::int32_t width, std::int32_t height, std::int32_t strip_rows,
                       std::int32_t slots)
    : m_base(base),
      m_width(width),
      m_height(height),
      m_strip_rows(strip_rows),
      m_slots(slots),
      m_strips((height + strip_rows - 1) / strip_rows),
      m_ready(static_cast<std::size_t>(m_strips)),
      m_released(static_cast<std::size_t>(m_strips)) {}

std::uint8_t* StripSlots::slot(std::int32_t index) const {
  return m_base + static_cast<std::size_t>(index % m_slots) * static_cast<std::size_t>(m_width) * 4 *
                      static_cast<std::size_t>(m_strip_rows);
}

std::optional<GrabbedPixels> StripSlots::wait(std::int32_t index) {
  if (index < 0 || index >= m_strips) return std::nullopt;
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_failed || m_ready[static_cast<std::size_t>(index)] != 0; });
  if (m_failed) return std::nullopt;
  const std::int32_t rows = std::min(m_strip_rows, m_height - index * m_strip_rows);
  return GrabbedPixels{slot(index), m_width, rows, static_cast<std::size_t>(m_width) * 4};
}

void StripSlots::release(std::int32_t index) {
  if (index < 0 || index >= m_strips) return;
  {
    const std::lock_guard lock(m_mutex);
    m_released[static_cast<std::size_t>(index)] = 1;
  }
  m_changed.notify_all();
}

bool StripSlots::slot_free(std::int32_t index, bool wait) {
  const std::int32_t before = index - m_slots;  // the strip that had this slot
  if (before < 0) return true;
  std::unique_lock lock(m_mutex);
  const auto free = [&] { return m_released[static_cast<std::size_t>(before)] != 0; };
  if (!wait) return free();
  m_changed.wait(lock, [&] { return m_abandoned || free(); });
  return free();
}

void StripSlots::filled(std::int32_t index, bool ok) {
  {
    const std::lock_guard lock(m_mutex);
    if (!ok)
      m_failed = true;
    else if (index >= 0 && index < m_strips)
      m_ready[static_cast<std::size_t>(index)] = 1;
  }
  m_changed.notify_all();
}

void StripSlots::abandon() {
  {
    const std::lock_guard lock(m_mutex);
    m_abandoned = true;
  }
  m_changed.notify_all();
}

}  // namespace varnel::native
