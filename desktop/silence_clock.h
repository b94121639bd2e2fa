#pragma once

// How long a page has left a ping unanswered, counted in the time the framework's own loop ran: a loop that
// stalls (a busy machine, a dialog being built) cannot hear answers, and that time is not the page's. The time is
// split by what the page's process did meanwhile: working (on a processor: a long task, slow on a busy machine)
// or not (stopped, blocked, dead). Plain value; the caller guards it.

#include <chrono>
#include <optional>

namespace desktop {

class SilenceClock {
 public:
  using Clock = std::chrono::steady_clock;

  // `most_per_look`: the most silence one look may add, however long ago the previous look was.
  explicit SilenceClock(std::chrono::milliseconds most_per_look) : m_most_per_look(most_per_look) {}

  // The loop looks at `now`: a ping still owed adds the time since the previous look (at most most_per_look) to
  // the busy time when the process `worked` since then, else to the silence. Answers true when no ping is owed,
  // so the caller sends one and calls sent().
  bool look(Clock::time_point now, bool worked = false);
  void sent() { m_owed = true; }
  // The page answered the ping: nothing is owed.
  void answered() {
    m_owed = false;
    sign();
  }
  // Another sign of life (a message from the page): its silence starts again, the ping is still owed.
  void sign() {
    m_silent = {};
    m_busy = {};
  }
  // Forgets everything: a new page in place of the old one.
  void reset() {
    m_owed = false;
    sign();
    m_last_look.reset();
  }

  // Owed while the process did not work.
  std::chrono::milliseconds silent() const { return m_silent; }
  // Owed while the process worked.
  std::chrono::milliseconds busy() const { return m_busy; }

 private:
  std::chrono::milliseconds m_most_per_look;
  bool m_owed = false;
  std::chrono::milliseconds m_silent{0};
  std::chrono::milliseconds m_busy{0};
  std::optional<Clock::time_point> m_last_look;
};

}  // namespace desktop
