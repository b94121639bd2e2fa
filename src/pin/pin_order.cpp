#include "src/pin/pin_order.h"

namespace varnel {

PinRequestOrder::Ticket PinRequestOrder::take() { return m_taken++; }

bool PinRequestOrder::ready(Ticket ticket, std::function<void()> make) {
  // A request that came to nothing still holds its place: the ones behind it wait for it, then go on.
  m_ready[ticket] = make ? std::move(make) : [] {};
  if (m_running) return false;
  m_running = true;
  return true;
}

std::function<void()> PinRequestOrder::next() {
  const auto found = m_ready.find(m_turn);
  if (found == m_ready.end()) {
    m_running = false;
    return {};
  }
  std::function<void()> make = std::move(found->second);
  m_ready.erase(found);
  ++m_turn;
  return make;
}

}  // namespace varnel
