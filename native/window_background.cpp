#include "native/window_background.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "native/x_connection.h"

namespace varnel::native {
namespace {

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14; older kernels refuse it, and the pages come by faults
#endif

// Whether the server stores depth-24 pixels as 32-bit little-endian words (the layout of `bgrx`).
bool takes_bgrx(const xcb_setup_t* setup) {
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == 24) return it.data->bits_per_pixel == 32;
  }
  return false;
}

// Black drawn over with opacity `dim` keeps this much of each channel, in 8 bits as the pages and cairo round it.
std::uint32_t kept_of(double dim) {
  return static_cast<std::uint32_t>(255 - std::lround(std::clamp(dim, 0.0, 1.0) * 255));
}

void dim_bytes(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::uint32_t keep) {
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>((in[i] * keep + 127) / 255);
}

// Runs `work` (first row, row count) over `rows` rows of `stride` bytes in stripes of rows on up to 8 threads. A
// thread that cannot be started leaves its stripe to this one.
template <typename Work>
void in_stripes(std::size_t stride, int rows, const Work& work) {
  constexpr std::size_t kLeastStripeBytes = std::size_t{2} << 20;
  const std::size_t total = stride * static_cast<std::size_t>(rows);
  const auto stripes = static_cast<int>(std::clamp<std::size_t>(
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), total / kLeastStripeBytes), 1,
      static_cast<std::size_t>(std::min(8, rows))));
  const int per = (rows + stripes - 1) / stripes;
  const auto stripe = [&](int i) {
    const int first = i * per;
    const int count = std::min(per, rows - first);
    if (count > 0) work(first, count);
  };
  std::vector<std::jthread> workers;
  std::vector<int> left;
  for (int i = 1; i < stripes; ++i) {
    try {
      workers.emplace_back(stripe, i);
    } catch (const std::system_error&) {
      left.push_back(i);
    }
  }
  stripe(0);
  for (const int i : left) stripe(i);
}

// Has the kernel supply the pages of `bytes` at `out` in one call: taken one fault at a time, the pages of a 4K
// frame cost several times the dimming itself (a virtual machine pays dearly for each).
void supply_pages(std::uint8_t* out, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(out) / page * page;
  (void)madvise(reinterpret_cast<void*>(start), reinterpret_cast<std::uintptr_t>(out + bytes) - start, kPopulateWrite);
}

// `rows` rows of `stride` bytes dimmed from `in` into `out`, in stripes; each stripe of fresh memory first has its
// pages supplied.
void dim_in_stripes(const std::uint8_t* in, std::uint8_t* out, std::size_t stride, int rows, std::uint32_t keep,
                    bool fresh) {
  in_stripes(stride, rows, [&](int first, int count) {
    const std::size_t offset = stride * static_cast<std::size_t>(first);
    const std::size_t bytes = stride * static_cast<std::size_t>(count);
    if (fresh) supply_pages(out + offset, bytes);
    dim_bytes(in + offset, out + offset, bytes, keep);
  });
}

// Owns a file descriptor until it is closed or given away.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : m_fd(fd) {}
  ~OwnedFd() {
    if (m_fd >= 0) close(m_fd);
  }
  OwnedFd(OwnedFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd = -1;
};

}  // namespace

struct PreparedBackground::Impl {
  XConnection x;
  int width = 0;
  int height = 0;
  xcb_pixmap_t pixmap = 0;
  // The segment holding the dimmed image, attached by the server: the pixmap's own memory where the server shares
  // pixmaps, else what it copies the pixmap from.
  std::uint8_t* shm_addr = nullptr;
  xcb_shm_seg_t shm_seg = 0;
  // Whether the server makes pixmaps on shared memory; whether the pixels went in (once only).
  bool shared_pixmaps = false;
  bool filled = false;

  ~Impl() { release(); }

  // The pixmap's name, the segment's (a pixmap made on it keeps it in the server) and this side's mapping go.
  void release() {
    if (x.valid() && !xcb_connection_has_error(x.get())) {
      if (pixmap != 0) xcb_free_pixmap(x.get(), pixmap);
      if (shm_seg != 0) xcb_shm_detach(x.get(), shm_seg);
      xcb_flush(x.get());
    }
    unmap_segment();
    pixmap = 0;
    shm_seg = 0;
  }

  // The memory shared with the server: a memfd handed over by descriptor where the server takes one (MIT-SHM 1.2),
  // else a System V segment. The server maps a memfd like a file, so its first read of the pixmap maps the pages
  // 16 at a time; a System V segment it takes one page fault at a time, which in a virtual machine cost it more
  // than 100 ms for a 4K frame between the map of the window and its first paint.
  OwnedFd fd;
  std::size_t shm_bytes = 0;
  bool sysv = false;
  int sysv_id = -1;

  // `bytes` of memory to share, mapped here; false when there is none to be had.
  bool map_segment(std::size_t bytes, bool by_fd) {
    if (by_fd) {
      OwnedFd memfd(memfd_create("varnel-backdrop", MFD_CLOEXEC));
      if (memfd.get() >= 0 && ftruncate(memfd.get(), static_cast<off_t>(bytes)) == 0) {
        void* addr = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd.get(), 0);
        if (addr != MAP_FAILED) {
          shm_addr = static_cast<std::uint8_t*>(addr);
          shm_bytes = bytes;
          fd = std::move(memfd);
          return true;
        }
      }
    }
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    shm_addr = static_cast<std::uint8_t*>(addr);
    shm_bytes = bytes;
    sysv = true;
    sysv_id = id;
    return true;
  }

  void unmap_segment() {
    if (shm_addr == nullptr) return;
    if (sysv) {
      // Not yet marked for removal (a reservation never filled): a System V segment would outlive the process.
      if (sysv_id >= 0) shmctl(sysv_id, IPC_RMID, nullptr);
      sysv_id = -1;
      shmdt(shm_addr);
    } else {
      munmap(shm_addr, shm_bytes);
    }
    shm_addr = nullptr;
  }

  // The server attaches the segment; false when it cannot (a remote server), and the segment goes. Either way
  // this side's name for it (the descriptor, the System V id) is gone: it lives on only as long as its mappings.
  bool attach_segment() {
    xcb_connection_t* c = x.get();
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_void_cookie_t cookie{};
    if (sysv) {
      cookie = xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(sysv_id), 0);
    } else {
      // XCB closes the descriptor once it is sent.
      cookie = xcb_shm_attach_fd_checked(c, seg, fd.release(), 0);
    }
    const XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    if (sysv) {
      shmctl(sysv_id, IPC_RMID, nullptr);
      sysv_id = -1;
    }
    if (error || xcb_connection_has_error(c)) {
      unmap_segment();
      return false;
    }
    shm_seg = seg;
    return true;
  }

  bool create_pixmap() {
    xcb_connection_t* c = x.get();
    const xcb_pixmap_t id = xcb_generate_id(c);
    const XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_create_pixmap_checked(c, 24, id, x.root(), static_cast<std::uint16_t>(width),
                                                       static_cast<std::uint16_t>(height))));
    if (error) return false;
    pixmap = id;
    return true;
  }

  // A pixmap whose memory is the segment itself: nothing is copied, and the server touches no fresh memory.
  bool create_shared_pixmap() {
    xcb_connection_t* c = x.get();
    const xcb_pixmap_t id = xcb_generate_id(c);
    const XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_create_pixmap_checked(c, id, x.root(), static_cast<std::uint16_t>(width),
                                                           static_cast<std::uint16_t>(height), 24, shm_seg, 0)));
    if (error) return false;
    pixmap = id;
    return true;
  }

  void copy_from_segment() {
    xcb_connection_t* c = x.get();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    const auto w = static_cast<std::uint16_t>(width);
    const auto h = static_cast<std::uint16_t>(height);
    xcb_shm_put_image(c, pixmap, gc, w, h, 0, 0, w, h, 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shm_seg, 0);
    xcb_free_gc(c, gc);
  }

  // The dimmed image into the pixmap in plain requests, kept well under the server's limit (in 4-byte units).
  void put_in_requests(const std::uint8_t* bgrx, std::uint32_t keep) {
    xcb_connection_t* c = x.get();
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> dimmed(stride * static_cast<std::size_t>(height));
    dim_in_stripes(bgrx, dimmed.data(), stride, height, keep, true);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    const std::size_t limit = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;
    const int rows = static_cast<int>(
        std::clamp<std::size_t>(std::min(limit, std::size_t{4} << 20) / stride, 1, static_cast<std::size_t>(height)));
    for (int y = 0; y < height; y += rows) {
      const int n = std::min(rows, height - y);
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(y), 0, 24,
                    static_cast<std::uint32_t>(stride * static_cast<std::size_t>(n)),
                    dimmed.data() + stride * static_cast<std::size_t>(y));
    }
    xcb_free_gc(c, gc);
  }
};

PreparedBackground::PreparedBackground(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PreparedBackground::~PreparedBackground() = default;

std::unique_ptr<PreparedBackground> PreparedBackground::reserve(int width, int height) {
  if (width <= 0 || height <= 0 || width > 0xffff || height > 0xffff) return nullptr;
  auto impl = std::make_unique<Impl>();
  if (!impl->x.valid() || !takes_bgrx(xcb_get_setup(impl->x.get()))) return nullptr;
  xcb_connection_t* c = impl->x.get();
  impl->width = width;
  impl->height = height;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // Where the server has MIT-SHM (and shares our memory), the image is dimmed straight into shared memory.
  if (const auto* ext = xcb_get_extension_data(c, &xcb_shm_id); ext != nullptr && ext->present) {
    const XcbReply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (version) {
      impl->shared_pixmaps = version->shared_pixmaps != 0 && version->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
      const bool by_fd = version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2);
      if (impl->map_segment(stride * static_cast<std::size_t>(height), by_fd)) {
        std::uint8_t* base = impl->shm_addr;
        in_stripes(stride, height, [base, stride](int first, int count) {
          std::uint8_t* from = base + stride * static_cast<std::size_t>(first);
          const std::size_t bytes = stride * static_cast<std::size_t>(count);
          supply_pages(from, bytes);
          // Supplied pages still cost a trap at this process's first write to each in a virtual machine (the
          // dimming of a 4K frame took 70 ms instead of 20): taken here, while the frame is read.
          const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
          for (std::size_t at = 0; at < bytes; at += page) *static_cast<volatile std::uint8_t*>(from + at) = 0;
        });
      }
    }
  }
  return std::unique_ptr<PreparedBackground>(new PreparedBackground(std::move(impl)));
}

bool PreparedBackground::fill(const std::uint8_t* bgrx, double dim) {
  Impl& m = *m_impl;
  if (bgrx == nullptr || m.filled) return false;
  m.filled = true;
  xcb_connection_t* c = m.x.get();
  const std::uint32_t keep = kept_of(dim);
  const std::size_t stride = static_cast<std::size_t>(m.width) * 4;
  bool segment = false;
  if (m.shm_addr != nullptr) {
    dim_in_stripes(bgrx, m.shm_addr, stride, m.height, keep, false);
    segment = m.attach_segment();
  }
  if (segment && m.shared_pixmaps && m.create_shared_pixmap()) {
    // done: the pixmap is the segment
  } else if (!m.create_pixmap()) {
    m.release();
    return false;
  } else if (segment) {
    m.copy_from_segment();
  } else {
    m.put_in_requests(bgrx, keep);
  }
  xcb_flush(c);
  return true;
}

std::unique_ptr<PreparedBackground> PreparedBackground::make(const std::uint8_t* bgrx, int width, int height,
                                                             double dim) {
  if (bgrx == nullptr) return nullptr;
  std::unique_ptr<PreparedBackground> background = reserve(width, height);
  if (background == nullptr || !background->fill(bgrx, dim)) return nullptr;
  return background;
}

bool PreparedBackground::apply(std::uint32_t window) {
  Impl& m = *m_impl;
  if (m.pixmap == 0) return false;
  xcb_connection_t* c = m.x.get();
  const XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry || geometry->depth != 24 || geometry->width != m.width || geometry->height != m.height) return false;
  const XcbReply<xcb_generic_error_t> changed(
      xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, &m.pixmap)));
  // The window holds its background (and with it the segment a shared pixmap lives in); the names are not needed
  // any longer, and a segment copied from was read by now (the server answered a later request).
  m.release();
  return !changed;
}

}  // namespace varnel::native
