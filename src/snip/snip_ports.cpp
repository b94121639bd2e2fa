/*
 * Keeps the process's one set of snip ports in a shared cell and routes uploads through it; the
 * shorter upload call is the longer one with an empty callback.
 */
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

void enqueue_upload_through_port(const std::string& file_name, std::vector<std::uint8_t> bytes) {
  store_upload_through_port(file_name, std::move(bytes), nullptr);
}

void store_upload_through_port(const std::string& file_name, std::vector<std::uint8_t> bytes,
                               std::function<void()> stored) {
  // The call runs on a copy of the ports, so set_snip_ports may replace them meanwhile.
  if (const SnipPorts ports = snip_ports(); ports.enqueue_upload) {
    ports.enqueue_upload(file_name, std::move(bytes), std::move(stored));
  } else if (stored) {
    stored();
  }
}

}  // namespace varnel
