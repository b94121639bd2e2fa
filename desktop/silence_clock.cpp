/*
 * Charges the time between two looks to the silent or the busy total while a ping is owed.
 */
#include "desktop/silence_clock.h"

#include <algorithm>

namespace desktop {

bool SilenceClock::look(Clock::time_point now, bool worked) {
  if (m_owed && m_last_look && now > *m_last_look) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_last_look);
    (worked ? m_busy : m_silent) += std::min(since, m_most_per_look);
  }
  // Updated even when nothing is owed, so a ping sent after this look is timed from here.
  m_last_look = now;
  return !m_owed;
}

}  // namespace desktop
