#include "src/snip/snip_watchdog.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/app.h"
#include "kit/logging.h"
#include "src/base/e2e_report.h"
#include "src/snip/snip_choices.h"
#include "src/snip/snip_state.h"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "varnel_app_lib::snip";

std::chrono::milliseconds age_of(std::optional<Clock::time_point> stamp, Clock::time_point now) {
  if (!stamp || now <= *stamp) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - *stamp);
}

}  // namespace

WatchdogVerdict watchdog_verdict(std::chrono::milliseconds heartbeat_age, const std::vector<WatchedPage>& pages,
                                 std::chrono::milliseconds threshold, bool signs_ignored) {
  if (heartbeat_age < threshold) return WatchdogVerdict::Alive;
  if (signs_ignored) return WatchdogVerdict::Stuck;
  for (const WatchedPage& page : pages) {
    const std::optional<PageSigns>& signs = page.signs;
    if (page.ready && signs && !signs->process_gone && signs->silent < threshold &&
        signs->silent + signs->busy < threshold * kRunawaySpans) {
      return WatchdogVerdict::Slow;
    }
  }
  // Every page silent, gone or not started, or none the engine tells of (no window built yet, or every one failed).
  return WatchdogVerdict::Stuck;
}

std::vector<std::string> pages_to_reload(std::chrono::milliseconds heartbeat_age, std::chrono::milliseconds threshold,
                                         const std::vector<std::string>& labels, const std::vector<std::string>& ready,
                                         const std::vector<std::string>& reloaded) {
  std::vector<std::string> out;
  if (threshold <= std::chrono::milliseconds(0) || heartbeat_age < threshold / 2) return out;
  const auto has = [](const std::vector<std::string>& list, const std::string& label) {
    return std::find(list.begin(), list.end(), label) != list.end();
  };
  for (const std::string& label : labels) {
    if (!has(ready, label) && !has(reloaded, label)) out.push_back(label);
  }
  return out;
}

Status run_watchdog_check_with(const SnipStateHolder& holder, const SessionSeams& seams, WatchdogMemory& memory) {
  const SnipChoices choices = snip_choices();
  const std::chrono::milliseconds threshold = choices.watchdog_threshold;
  std::vector<std::string> labels;
  std::vector<std::string> ready;
  std::vector<std::string> reload;
  std::chrono::milliseconds age{0};
  {
    const std::lock_guard lock(holder.state->mutex);
    SnipState& s = *holder.state;
    if (!s.active || !s.last_heartbeat) return ok();
    // While a dialog of the session is open (print, save, colour) the user works in it, and GTK building it
    // can pause the pages for seconds on a loaded machine: the session is not ended under it, and the page has
    // a full span once the dialog has closed.
    if (seams.own_dialog_open && seams.own_dialog_open()) s.last_heartbeat = Clock::now();
    age = age_of(s.last_heartbeat, Clock::now());
    reload = pages_to_reload(age, threshold, s.overlay_labels, s.ready_overlays, s.reloaded_overlays);
    s.reloaded_overlays.insert(s.reloaded_overlays.end(), reload.begin(), reload.end());
    labels = s.overlay_labels;
    ready = s.ready_overlays;
  }
  for (const std::string& label : reload) {
    VARNEL_INFO(kTarget, "watchdog: overlay page has not started, loading it anew", kit::field("label", label),
                kit::field("stale_for_ms", static_cast<std::int64_t>(age.count())));
    if (seams.reload_page) seams.reload_page(label);
  }
  if (age < threshold) {
    memory.told_slow = false;
    return ok();
  }
  // Asked without the snip lock: the engine's word is kept apart from the main thread and never waits for it.
  std::vector<WatchedPage> pages;
  std::chrono::milliseconds silent{0};
  std::chrono::milliseconds busy{0};
  bool any_ready = false;
  for (const std::string& label : labels) {
    WatchedPage& page = pages.emplace_back();
    page.signs = seams.page_signs ? seams.page_signs(label) : std::nullopt;
    page.ready = std::find(ready.begin(), ready.end(), label) != ready.end();
    any_ready = any_ready || page.ready;
    if (page.signs) {
      silent = std::max(silent, page.signs->silent);
      busy = std::max(busy, page.signs->busy);
    }
  }
  const WatchdogVerdict verdict = watchdog_verdict(age, pages, threshold, !choices.renderer_signs_heard);
  if (verdict == WatchdogVerdict::Slow) {
    if (!memory.told_slow) {
      VARNEL_INFO(kTarget, "watchdog: renderer heartbeat late, its process answers; session kept",
                  kit::field("stale_for_ms", static_cast<std::int64_t>(age.count())),
                  kit::field("silent_ms", static_cast<std::int64_t>(silent.count())),
                  kit::field("busy_ms", static_cast<std::int64_t>(busy.count())));
    }
    memory.told_slow = true;
    return ok();
  }
  if (verdict != WatchdogVerdict::Stuck) return ok();
  std::optional<std::chrono::milliseconds> stale;
  {
    // A heartbeat may have come meanwhile; one stale heartbeat fires once.
    const std::lock_guard lock(holder.state->mutex);
    SnipState& s = *holder.state;
    const auto now_age = age_of(s.last_heartbeat, Clock::now());
    if (s.active && s.last_heartbeat && now_age >= threshold) {
      s.last_heartbeat.reset();
      stale = now_age;
    }
  }
  memory.told_slow = false;
  if (!stale) return ok();
  VARNEL_WARN(kTarget, "watchdog: renderer heartbeat stale, force cancel snip session",
              kit::field("stale_for_ms", static_cast<std::int64_t>(stale->count())),
              kit::field("silent_ms", static_cast<std::int64_t>(silent.count())),
              kit::field("busy_ms", static_cast<std::int64_t>(busy.count())), kit::field("page_started", any_ready));
  e2e_report_append({{"event", "watchdog-force-finish"}, {"staleMs", static_cast<std::int64_t>(stale->count())}});
  return snip_finish_with(holder, SnipFinishCancel{}, seams);
}

void run_snip_watchdog() {
  const SessionSeams seams = application_session_seams();
  WatchdogMemory memory;
  while (true) {
    const auto holder = desktop::AppHandle{}.state<SnipStateHolder>();
    if (holder) {
      // At rest there is nothing to watch: no wake-ups until a session begins.
      std::unique_lock lock(holder->state->mutex);
      holder->state->session_began.wait(lock, [&] { return holder->state->active; });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (holder) (void)run_watchdog_check_with(*holder, seams, memory);
  }
}

}  // namespace varnel
