/*
 * Picks the monitors to report by comparing each non-empty box with the other non-empty ones until
 * one rules it out.
 */
#include "native/monitor_select.h"

namespace varnel::native {
namespace {

bool contains(const MonitorBox& outer, const MonitorBox& inner) {
  // Edges are summed in 64 bits, since x + width can overflow 32.
  const auto right = [](const MonitorBox& m) { return std::int64_t{m.x} + m.width; };
  const auto bottom = [](const MonitorBox& m) { return std::int64_t{m.y} + m.height; };
  return outer.x <= inner.x && outer.y <= inner.y && right(inner) <= right(outer) && bottom(inner) <= bottom(outer);
}

bool same(const MonitorBox& a, const MonitorBox& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool empty(const MonitorBox& m) { return m.width <= 0 || m.height <= 0; }

}  // namespace

std::vector<std::size_t> distinct_monitors(std::span<const MonitorBox> monitors) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    if (empty(m)) continue;
    bool drop = false;
    for (std::size_t j = 0; j < monitors.size() && !drop; ++j) {
      if (j == i || empty(monitors[j])) continue;
      // Of equal boxes the first stays; without the same() test each would contain the other and
      // both would go. A 3840x1080 box over two 1920x1080 halves is dropped.
      drop = same(m, monitors[j]) ? j < i : contains(m, monitors[j]);
    }
    if (!drop) kept.push_back(i);
  }
  return kept;
}

}  // namespace varnel::native
