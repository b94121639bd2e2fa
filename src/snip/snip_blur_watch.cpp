// The focus-loss watcher: cancels the session when its overlays lost the focus to another program.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/logging.h"
#include "src/snip/session_seams.h"
#include "src/snip/snip_session_common.h"
#include "src/snip/snip_state.h"

namespace varnel {

BlurVerdict blur_verdict(const std::vector<std::optional<OverlayWindowState>>& windows) {
  bool found = false;
  bool any_visible = false;
  for (const auto& window : windows) {
    if (!window) continue;
    found = true;
    if (window->focused) return BlurVerdict::FocusBack;
    any_visible = any_visible || window->visible;
  }
  if (!found || any_visible) return BlurVerdict::Cancel;
  return BlurVerdict::Wait;
}

void watch_overlay_blur_with(const SnipStateHolder& holder, std::chrono::milliseconds interval,
                             const SessionSeams& seams) {
  constexpr int kMaxPolls = 10;
  for (int polls = 0;;) {
    if (polls > 0 && polls >= kMaxPolls) return;
    if (interval.count() > 0) std::this_thread::sleep_for(interval);
    std::vector<std::string> labels;
    {
      const std::lock_guard lock(holder.state->mutex);
      const SnipState& s = *holder.state;
      if (!s.active) return;
      if (s.dialog_open || s.scroll_active) return;
      labels = s.overlay_labels;
    }
    // The session's own dialog (print, colour) holds the focus; it gives it back to the overlay when it goes.
    if (seams.own_dialog_open && seams.own_dialog_open()) return;
    BlurVerdict verdict = BlurVerdict::Cancel;
    if (!labels.empty()) {
      ++polls;
      std::vector<std::optional<OverlayWindowState>> windows;
      for (const std::string& label : labels) windows.push_back(seams.window_state(label));
      verdict = blur_verdict(windows);
    }
    if (verdict == BlurVerdict::FocusBack) return;
    if (verdict == BlurVerdict::Wait) continue;
    if (!snip_session_active(holder)) return;
    VARNEL_INFO(kSnipTarget, "cancel on blur");
    (void)snip_finish_with(holder, SnipFinishCancel{}, seams);
    return;
  }
}

void watch_overlay_blur(std::chrono::milliseconds interval) {
  const auto holder = managed_snip_holder();
  if (!holder) return;
  static const SessionSeams seams = application_session_seams();
  watch_overlay_blur_with(*holder, interval, seams);
}
}  // namespace varnel
