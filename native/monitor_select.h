#pragma once

// Which RandR monitors count as displays: pure geometry, no X.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace varnel::native {

// One RandR monitor in pixels of the root window.
struct MonitorBox {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Indices of the monitors to report, in input order. Empty monitors are left out, and so is a monitor that
// contains another one or equals an earlier one: a server's whole-screen monitor beside the monitors that
// split it would otherwise show the same pixels twice.
std::vector<std::size_t> distinct_monitors(std::span<const MonitorBox> monitors);

}  // namespace varnel::native
