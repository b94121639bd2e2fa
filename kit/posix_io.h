#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace varnel::kit {

// Owns one file descriptor and closes it when it goes. Used by one thread at a time.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

// Writes all of `data` to `fd`, going on after interrupted calls. False when a write fails (errno tells why) or
// writes nothing. Thread-safe.
bool write_all(int fd, std::string_view data);

// "<what>: <the system's text for err>". Thread-safe.
std::string errno_text(std::string_view what, int err);

}  // namespace varnel::kit
