#include "src/snip/snip_ports.h"

#include <mutex>

namespace varnel {
namespace {

std::mutex g_mutex;
SnipPorts g_ports;

}  // namespace

void set_snip_ports(SnipPorts ports) {
  const std::lock_guard lock(g_mutex);
  g_ports = std::move(ports);
}

SnipPorts snip_ports() {
  const std::lock_guard lock(g_mutex);
  return g_ports;
}

}  // namespace varnel
