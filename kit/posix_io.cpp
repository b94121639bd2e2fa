/*
 * Closes owned descriptors, writes whole buffers and builds error texts.
 */
#include "kit/posix_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnel::kit {

void UniqueFd::reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take fewer bytes than asked: if 4 of 10 go out, the next round sends the other
    // 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string errno_text(std::string_view what, int err) {
  std::string text(what);
  text += ": ";
  text += std::strerror(err);
  return text;
}

}  // namespace varnel::kit
