#include "src/snip/reveal.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "desktop/main_thread.h"
#include "desktop/window.h"
#include "kit/logging.h"
#include "kit/thread.h"
#include "src/base/e2e_report.h"
#include "src/base/paths.h"
#include "src/snip/snip_choices.h"
#include "src/snip/snip_state.h"

namespace varnel {
namespace {

constexpr std::string_view kTarget = "varnel_app_lib::windows";

std::mutex g_keyboard_mutex;
std::string g_keyboard_label;

// Asks the window manager for the focus, and keeps the keys typed until it gives it (it may map the overlay, which
// the user then sees, well before it does).
void take_keyboard(const desktop::Window& window) {
  (void)window.set_focus();
  if (Status held = window.hold_keyboard_until_focused(); !held) {
    VARNEL_WARN(kTarget, "holding the keyboard failed", kit::field("err", held.error()),
                kit::field("label", window.label()));
  }
}

}  // namespace

void take_overlay_keyboard(const std::string& label) {
  if (const auto window = desktop::get_window(label)) take_keyboard(*window);
}

std::string_view reveal_reason_name(RevealReason reason) {
  return reason == RevealReason::Ready ? "Ready" : "Deadline";
}

void PendingReveals::put(const std::string& label, Clock::time_point deadline) {
  const std::lock_guard lock(m_mutex);
  m_deadlines[label] = deadline;
}

bool PendingReveals::take(const std::string& label) {
  const std::lock_guard lock(m_mutex);
  return m_deadlines.erase(label) > 0;
}

bool PendingReveals::take_if_due(const std::string& label, Clock::time_point now) {
  const std::lock_guard lock(m_mutex);
  const auto it = m_deadlines.find(label);
  if (it == m_deadlines.end() || now < it->second) return false;
  m_deadlines.erase(it);
  return true;
}

bool PendingReveals::contains(const std::string& label) {
  const std::lock_guard lock(m_mutex);
  return m_deadlines.contains(label);
}

PendingReveals& pending_reveals() {
  static PendingReveals* table = new PendingReveals();  // deadline threads reach it until the process ends
  return *table;
}

std::chrono::milliseconds overlay_reveal_timeout() { return snip_choices().overlay_reveal_timeout; }

PendingReveals::Clock::time_point reveal_deadline(PendingReveals::Clock::time_point now,
                                                  std::chrono::milliseconds timeout) {
  using Clock = PendingReveals::Clock;
  if (timeout <= std::chrono::milliseconds::zero()) return now;
  const auto room = Clock::time_point::max() - now;  // now is never past the epoch's end
  if (std::chrono::duration_cast<std::chrono::milliseconds>(room) <= timeout) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

void register_reveal(const std::string& label) {
  const auto timeout = overlay_reveal_timeout();
  pending_reveals().put(label, reveal_deadline(PendingReveals::Clock::now(), timeout));
  // Without its deadline thread the window is shown by its page's ready call alone.
  (void)kit::spawn_detached("overlay-reveal", [label, timeout] {
    std::this_thread::sleep_for(timeout);  // sleep_for resumes after signals until the time has passed
    (void)desktop::post([label] {
      if (pending_reveals().take_if_due(label, PendingReveals::Clock::now())) {
        reveal_overlay(label, RevealReason::Deadline);
      }
    });
  });
}

void set_keyboard_overlay(std::string label) {
  const std::lock_guard lock(g_keyboard_mutex);
  g_keyboard_label = std::move(label);
}

std::string keyboard_overlay() {
  const std::lock_guard lock(g_keyboard_mutex);
  return g_keyboard_label;
}

bool take_pending_reveal(const std::string& label) { return pending_reveals().take(label); }

void reveal_overlay(const std::string& label, RevealReason reason) {
  const std::optional<desktop::Window> window = desktop::get_window(label);
  if (!window) return;
  if (Status shown = window->show(); !shown) {
    VARNEL_ERROR(kTarget, "overlay show failed", kit::field("err", shown.error()), kit::field("label", label));
    return;
  }
  (void)window->release_page();
  // The overlay under the pointer takes the keyboard at once (on a bare X server nothing else would give it to any
  // overlay).
  if (snip_choices().overlay_takes_keyboard && label == keyboard_overlay()) take_keyboard(*window);
  VARNEL_INFO(kTarget, "overlay revealed", kit::field("label", label),
              kit::field("reason", reveal_reason_name(reason)));
  e2e_report_append({{"event", "overlay-revealed"}, {"label", label}, {"reason", reveal_reason_name(reason)}});
}

void show_overlay_backdrop(const std::string& label) {
  if (!pending_reveals().contains(label)) return;
  const std::optional<desktop::Window> window = desktop::get_window(label);
  if (!window) return;
  if (Status shown = window->show(); !shown) {
    VARNEL_ERROR(kTarget, "overlay show failed", kit::field("err", shown.error()), kit::field("label", label));
    return;
  }
  if (snip_choices().overlay_takes_keyboard && label == keyboard_overlay()) take_keyboard(*window);
  VARNEL_INFO(kTarget, "overlay backdrop shown", kit::field("label", label));
  e2e_report_append({{"event", "overlay-backdrop-shown"}, {"label", label}});
}

}  // namespace varnel
