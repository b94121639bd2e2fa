/*
 * Holds the program's single set of pin ports, replaced whole and handed out by value.
 */
#include "src/pin/pin_ports.h"

#include "src/base/port_cell.h"

namespace varnel {
namespace {

PortCell<PinPorts>& cell() {
  static PortCell<PinPorts> ports;
  return ports;
}

}  // namespace

void set_pin_ports(PinPorts ports) { cell().set(std::move(ports)); }

PinPorts pin_ports() { return cell().get(); }

}  // namespace varnel
