// The focus-loss watcher: cancels the session when its overlays lost the focus to another program.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/logging.h"
#include "src/base/window_labels.h"
#include "src/snip/reveal.h"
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

KeyboardElsewhere keyboard_elsewhere(const desktop::KeyboardHolder& holder) {
  using Kind = desktop::KeyboardHolder::Kind;
  if (holder.kind == Kind::Other) return KeyboardElsewhere::OwnDialog;
  if (holder.kind == Kind::Window) {
    return is_overlay_label(holder.label) ? KeyboardElsewhere::Overlay : KeyboardElsewhere::OwnWindow;
  }
  return KeyboardElsewhere::OtherProgram;
}

namespace {

// The shown overlay that takes the keyboard back: the one of the display under the pointer, else the first shown.
std::optional<std::string> overlay_for_keyboard(const std::vector<std::string>& labels,
                                                const std::vector<std::optional<OverlayWindowState>>& windows) {
  std::optional<std::string> first;
  const std::string keyboard = keyboard_overlay();
  for (std::size_t i = 0; i < labels.size() && i < windows.size(); ++i) {
    if (!windows[i] || !windows[i]->visible) continue;
    if (labels[i] == keyboard) return labels[i];
    if (!first) first = labels[i];
  }
  return first;
}

}  // namespace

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
    std::vector<std::optional<OverlayWindowState>> windows;
    if (!labels.empty()) {
      ++polls;
      for (const std::string& label : labels) windows.push_back(seams.window_state(label));
      verdict = blur_verdict(windows);
    }
    if (verdict == BlurVerdict::FocusBack) {
      VARNEL_INFO(kSnipTarget, "the overlay keeps the keyboard");
      return;
    }
    if (verdict == BlurVerdict::Wait) continue;
    // Only another program taking the keyboard is the user leaving; the program's own windows (settings shown by
    // a second launch, a pin) are mapped whenever their turn comes, and the window manager may focus them.
    if (const std::optional<std::string> overlay = overlay_for_keyboard(labels, windows);
        overlay && seams.keyboard_holder) {
      const desktop::KeyboardHolder holder_now = seams.keyboard_holder();
      const KeyboardElsewhere elsewhere = keyboard_elsewhere(holder_now);
      if (elsewhere == KeyboardElsewhere::Overlay || elsewhere == KeyboardElsewhere::OwnDialog) {
        VARNEL_INFO(kSnipTarget, "the overlay keeps the keyboard", kit::field("holder", holder_now.label));
        return;
      }
      if (elsewhere == KeyboardElsewhere::OwnWindow) {
        VARNEL_INFO(kSnipTarget, "the overlay takes the keyboard back", kit::field("from", holder_now.label),
                    kit::field("overlay", *overlay));
        if (seams.take_keyboard) seams.take_keyboard(*overlay);
        continue;
      }
    }
    if (!snip_session_active(holder)) return;
    VARNEL_INFO(kSnipTarget, "cancel on blur", kit::field("x_focus", desktop::x_focus_text()));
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
