/*
 * Holds one process-wide port in a cell and hands out copies whose empty members are replaced by
 * defaults, because calling an empty std::function throws.
 */
#include "src/scroll/session_port.h"

#include "src/base/port_cell.h"

namespace varnel {
namespace {

// Built on first use, so it exists even when another file's static initializer sets the port.
PortCell<SessionPort>& cell() {
  static PortCell<SessionPort> port;
  return port;
}

}  // namespace

void set_session_port(SessionPort session) { cell().set(std::move(session)); }

SessionPort session_port() {
  SessionPort session = cell().get();
  // Defaults go into the local copy only; the cell keeps what was set.
  if (!session.active) session.active = [] { return false; };
  if (!session.set_scrolling) session.set_scrolling = [](bool) {};
  if (!session.overlay_labels) session.overlay_labels = [] { return std::vector<std::string>{}; };
  if (!session.frozen_region) session.frozen_region = [](const Rect&) { return std::optional<RgbaImage>(); };
  if (!session.save) session.save = [](const SaveImageRequest&, const Image&) { return SaveOutcome{}; };
  if (!session.finish_copy) {
    // Fails rather than reporting a copy that never happened.
    session.finish_copy = [](const Image&, const Rect&, std::uint64_t) -> Status { return fail("no session"); };
  }
  if (!session.cancel) session.cancel = [] {};
  if (!session.heartbeat) session.heartbeat = [] {};
  return session;
}

}  // namespace varnel
