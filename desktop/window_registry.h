#pragma once
// The labels and ids of the live windows, readable from any thread without the main thread.
#include <cstdint>
#include <string>

namespace desktop::detail {

// A new window id, never handed out before. Thread-safe.
std::uint64_t next_window_id();
// Main thread: a window was built / destroyed.
void registry_add(const std::string& label, std::uint64_t id);
void registry_remove(std::uint64_t id);

}  // namespace desktop::detail
