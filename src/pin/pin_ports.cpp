#include "src/pin/pin_ports.h"

#include <mutex>

namespace varnel {
namespace {

std::mutex g_mutex;
PinPorts g_ports;

}  // namespace

void set_pin_ports(PinPorts ports) {
  const std::lock_guard lock(g_mutex);
  g_ports = std::move(ports);
}

PinPorts pin_ports() {
  const std::lock_guard lock(g_mutex);
  return g_ports;
}

}  // namespace varnel
