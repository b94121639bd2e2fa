#pragma once

// The session's watchdog: ends, as a cancel, a session whose overlay pages are stuck or gone, and keeps one whose
// pages are only slow (a busy machine runs the pages' heartbeat timers late, but their process still answers).

#include <chrono>
#include <optional>
#include <string>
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

// The overlays whose page to load anew in a fresh view: those that have not started (reported ready) when the
// heartbeat is half the threshold old, and have not been loaded anew in this session yet. A page's load can stall
// in the engine (its load never committed, an image's decoding never settled, though the process runs and answers):
// one fresh load then starts the page within the threshold, before the session and what the user did in it are
// given up. A page that still does not start loses its session at the threshold as before.
std::vector<std::string> pages_to_reload(std::chrono::milliseconds heartbeat_age, std::chrono::milliseconds threshold,
                                         const std::vector<std::string>& labels, const std::vector<std::string>& ready,
                                         const std::vector<std::string>& reloaded);

// The watchdog's state between two checks.
struct WatchdogMemory {
  bool told_slow = false;  // the current run of late heartbeats has been logged
};

// One check through the seams: ends the session as a cancel when its pages are stuck. Any thread but the main
// thread (the finish waits for it).
Status run_watchdog_check_with(const SnipStateHolder& holder, const SessionSeams& seams, WatchdogMemory& memory);

}  // namespace varnel
