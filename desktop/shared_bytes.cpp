/*
 * Turns a sealed memfd into a read-only view that lives as long as its shared_ptr. map checks the
 * descriptor, size limit, seals and file length before it maps anything; the destructor unmaps the
 * same range.
 */
#include "desktop/shared_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace desktop {

varnel::Result<std::shared_ptr<const SharedBytes>> SharedBytes::map(int fd, std::uint64_t size) {
  if (fd < 0) return varnel::fail("no shared memory came with the call");
  if (size > kMaxSize) return varnel::fail("the buffer is too large");
  const int seals = fcntl(fd, F_GET_SEALS);
  constexpr int kNeeded = F_SEAL_WRITE | F_SEAL_SHRINK;
  if (seals < 0 || (seals & kNeeded) != kNeeded) return varnel::fail("the buffer's shared memory is not sealed");
  struct stat st {};
  // Measured after the shrink seal is known to be set, so the length cannot fall below `size`
  // later.
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < size) {
    return varnel::fail("the buffer's shared memory is shorter than announced");
  }
  // mmap rejects a length of zero, so an empty buffer holds a null pointer, which the destructor
  // skips.
  if (size == 0) return std::shared_ptr<const SharedBytes>(new SharedBytes(nullptr, 0));
  void* map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return varnel::fail("the buffer's shared memory cannot be mapped");
  return std::shared_ptr<const SharedBytes>(
      new SharedBytes(static_cast<const std::uint8_t*>(map), static_cast<std::size_t>(size)));
}

SharedBytes::~SharedBytes() {
  if (m_data != nullptr) munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

}  // namespace desktop
