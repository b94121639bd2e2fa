#include "src/snip/snip_ports.h"

#include "src/base/port_cell.h"

namespace varnel {
namespace {

PortCell<SnipPorts>& cell() {
  static PortCell<SnipPorts> ports;
  return ports;
}

}  // namespace

void set_snip_ports(SnipPorts ports) { cell().set(std::move(ports)); }

SnipPorts snip_ports() { return cell().get(); }

}  // namespace varnel
