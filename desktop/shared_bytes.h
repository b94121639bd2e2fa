#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "kit/result.h"

namespace desktop {

// A byte buffer a page handed over beside its call's arguments: a read-only mapping of the sealed memfd the web
// process wrote it into, unmapped when the last owner lets go. Any thread.
class SharedBytes {
 public:
  // Buffers larger than this are refused unmapped.
  static constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 31;

  // Maps the first `size` bytes of `fd` (which the caller keeps). Refused when the descriptor is not a memfd
  // sealed against writes and shrinking (its sender could change or cut the bytes under a reader), holds fewer
  // than `size` bytes, or `size` is beyond kMaxSize.
  static varnel::Result<std::shared_ptr<const SharedBytes>> map(int fd, std::uint64_t size);

  SharedBytes(const SharedBytes&) = delete;
  SharedBytes& operator=(const SharedBytes&) = delete;
  ~SharedBytes();

  const std::uint8_t* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }

 private:
  SharedBytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  const std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
};

}  // namespace desktop
