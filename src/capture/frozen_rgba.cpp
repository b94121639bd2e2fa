/*
 * Converts a frozen screen to RGBA once and shares the result as a sealed memory descriptor. The
 * first caller of write() claims the work through m_started, converts without holding m_mutex,
 * then publishes m_fd and m_done together and wakes the waiters. wait_fd() calls write() itself,
 * so it cannot wait for work that nobody began.
 */
#include "src/capture/frozen_rgba.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "src/image/pixel_convert.h"

namespace varnel {
namespace {

// A sealed memfd holding the pixels as RGBA; none when the memory cannot be had.
kit::UniqueFd rgba_memfd(const std::vector<std::uint8_t>& bgrx, std::size_t width, std::size_t height) {
  kit::UniqueFd fd(memfd_create("varnel-frozen", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  const std::size_t size = width * height * 4;
  // The file must have its full size before it is mapped: touching pages beyond the end of a memfd
  // raises SIGBUS.
  if (fd.get() < 0 || bgrx.size() < size || ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return {};
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return {};
  bgrx_to_rgba(PixelView{bgrx.data(), static_cast<int>(width), static_cast<int>(height), width * 4, PixelLayout::Bgrx},
               static_cast<std::uint8_t*>(map), width * 4);
  // Unmapped before sealing, since the kernel refuses F_SEAL_WRITE while a writable shared mapping
  // exists.
  munmap(map, size);
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return {};
  return fd;
}

}  // namespace

FrozenRgba::FrozenRgba(std::shared_ptr<const std::vector<std::uint8_t>> bgrx, std::size_t width, std::size_t height)
    : m_bgrx(std::move(bgrx)), m_width(width), m_height(height) {}

void FrozenRgba::write() {
  std::shared_ptr<const std::vector<std::uint8_t>> bgrx;
  {
    const std::lock_guard lock(m_mutex);
    if (m_started) return;
    m_started = true;
    // Moved out rather than copied, so this object's hold on the source pixels ends with this
    // call.
    bgrx = std::move(m_bgrx);
  }
  kit::UniqueFd fd;
  if (bgrx && m_width > 0 && m_height > 0) fd = rgba_memfd(*bgrx, m_width, m_height);
  {
    const std::lock_guard lock(m_mutex);
    // Done is set after a failure too; otherwise wait_fd() would block forever.
    m_fd = std::move(fd);
    m_done = true;
  }
  m_written.notify_all();
}

int FrozenRgba::wait_fd() {
  write();  // nobody started it: it is written here
  std::unique_lock lock(m_mutex);
  m_written.wait(lock, [this] { return m_done; });
  return m_fd.get();
}

}  // namespace varnel
