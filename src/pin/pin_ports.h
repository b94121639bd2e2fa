#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "src/base/page_records.h"

// What the pins need of the snip session, filled in by the application at start-up. Until then no capture is
// known and a new pin goes where the cursor is.
namespace varnel {

struct PinPorts {
  // The region (display-relative physical pixels) and display of the session's last capture, if any. Takes
  // the snip lock; called with the pin lock held (pin before snip).
  std::function<std::optional<std::pair<Rect, std::uint64_t>>()> last_capture;
  // Called once the last pin has closed (its host window gone): the web process is asked to give back what the
  // pins filled it with, once the program rests. Any thread; no lock held.
  std::function<void()> release_memory_at_rest;
};

// Replaces the ports. Any thread.
void set_pin_ports(PinPorts ports);
// A copy of the current ports (members empty when not filled in). Any thread.
PinPorts pin_ports();

}  // namespace varnel
