#pragma once
// The line of pins asked for: their images are ready in any order (a large one decodes for seconds), but each pin
// is made in the order it was asked for, so the pin asked for last is the one left open.
#include <cstdint>
#include <functional>
#include <map>

namespace varnel {

// Not thread-safe: the pin store's lock guards it (`PinState::requests`).
class PinRequestOrder {
 public:
  using Ticket = std::uint64_t;

  // A place in the line for a pin asked for now.
  Ticket take();
  // The pin of `ticket` can be made by `make` (empty: the request came to nothing and only gives up its place).
  // True when the caller is to run the line now (`next` until it answers nothing); false when the line is already
  // being run (by a caller further up the stack), which then also runs `make` when its turn comes.
  bool ready(Ticket ticket, std::function<void()> make);
  // The maker whose turn has come, taken out of the line; nothing when the next ticket is not ready yet, which also
  // ends the run of the line.
  std::function<void()> next();

 private:
  Ticket m_taken = 0;
  Ticket m_turn = 0;
  bool m_running = false;
  std::map<Ticket, std::function<void()>> m_ready;
};

}  // namespace varnel
