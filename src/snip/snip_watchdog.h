#pragma once

// The session's watchdog: ends, as a cancel, a session whose overlay pages are stuck or gone, and keeps one whose
// pages are only slow (a busy machine runs the pages' heartbeat timers late, but their process still answers).

#include <chrono>
#include <optional>
#include <vector>

#include "kit/result.h"
#include "src/snip/session_seams.h"
#include "src/snip/snip_services.h"

namespace varnel {

enum class WatchdogVerdict {
  Alive,  // the pages' heartbeat is recent
  Slow,   // the heartbeat is late, but a page's process answers: the session stays
  Stuck,  // no sign of life for the threshold: the session ends
};

// One overlay page as the watchdog sees it: what the engine tells of its process (none: it tells nothing of that
// one), and whether the page has reported ready in this session.
struct WatchedPage {
  std::optional<PageSigns> signs;
  bool ready = false;
};

// The verdict on a session whose pages' last heartbeat is `heartbeat_age` old. A page that has started (reported
// ready) is alive while its process has not been silent without running for the threshold, nor owed an answer for
// kRunawaySpans thresholds in all (a script that runs without end). A page that has not started is judged by the
// heartbeat alone: it beats between the steps of its start, and its process answering says nothing of a page that
// never loaded or waits for what never comes. Without any word of the engine the heartbeat alone decides; with
// `signs_ignored` (SnipChoices' renderer_signs_heard off) the engine's word is not heard either.
inline constexpr int kRunawaySpans = 12;
WatchdogVerdict watchdog_verdict(std::chrono::milliseconds heartbeat_age, const std::vector<WatchedPage>& pages,
                                 std::chrono::milliseconds threshold, bool signs_ignored);

// The watchdog's state between two checks.
struct WatchdogMemory {
  bool told_slow = false;  // the current run of late heartbeats has been logged
};

// One check through the seams: ends the session as a cancel when its pages are stuck. Any thread but the main
// thread (the finish waits for it).
Status run_watchdog_check_with(const SnipStateHolder& holder, const SessionSeams& seams, WatchdogMemory& memory);

}  // namespace varnel
