/*
 * Copies shared memory into a reply through a temporary read-only mapping, leaving the descriptor
 * open.
 */
#include "src/base/command_row.h"

#include <sys/mman.h>

#include <cstring>

namespace varnel {

void CommandReply::resolve_with_shared_memory(const nlohmann::json& value, int fd, std::size_t size) {
  // mmap rejects a zero length, so an empty buffer skips it and leaves map null.
  void* map = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    reject("answer could not be written to shared memory");
    return;
  }
  // The filler must run before this call returns, as the mapping is released right after.
  resolve_with_bytes(value, size, [map, size](std::uint8_t* out) {
    if (size > 0) std::memcpy(out, map, size);
  });
  if (map != nullptr) munmap(map, size);
}

}  // namespace varnel
