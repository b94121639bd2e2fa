#pragma once

// Overlay windows are built hidden and revealed once: when their page reports it has painted (Ready) or when their
// reveal deadline passes first (Deadline). An overlay whose dimmed frozen screen the X server paints itself may be
// shown before that with its page held back (the backdrop alone); the reveal then lets the page show.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace varnel {

enum class RevealReason { Ready, Deadline };
// "Ready" or "Deadline".
std::string_view reveal_reason_name(RevealReason reason);

// Labels waiting for their reveal and their deadlines. Thread-safe; its lock is never held with another lock.
class PendingReveals {
 public:
  using Clock = std::chrono::steady_clock;
  // Sets (or replaces) the label's deadline.
  void put(const std::string& label, Clock::time_point deadline);
  // Removes the label; true when it was pending.
  bool take(const std::string& label);
  // Removes the label when it is pending and its deadline is not after `now`; true when removed.
  bool take_if_due(const std::string& label, Clock::time_point now);
  // True while the label waits for its reveal.
  bool contains(const std::string& label);

 private:
  std::mutex m_mutex;
  std::map<std::string, Clock::time_point> m_deadlines;
};

// The process's table.
PendingReveals& pending_reveals();

// How long an overlay waits for its page before it is revealed anyway (SnipChoices).
std::chrono::milliseconds overlay_reveal_timeout();

// now + timeout, held at the clock's last instant when the sum would pass it (a timeout of "forever"). Pure.
PendingReveals::Clock::time_point reveal_deadline(PendingReveals::Clock::time_point now,
                                                  std::chrono::milliseconds timeout);

// Registers the label's deadline (now + overlay_reveal_timeout) and starts its "overlay-reveal-deadline" thread;
// a thread that cannot start is ignored. Any thread.
void register_reveal(const std::string& label);

// take() on the process's table.
bool take_pending_reveal(const std::string& label);

// Shows the overlay window with that label and its page (nothing when it is gone) and reports it; the overlay of
// the display under the pointer also takes the keyboard, unless the choices say otherwise. Main thread.
void reveal_overlay(const std::string& label, RevealReason reason);

// Shows the overlay window with that label while it waits for its reveal, its page still held: for a window whose
// X background is the dimmed frozen screen, which the server paints the moment it is mapped. Nothing once it was
// revealed or when it is gone. Main thread.
void show_overlay_backdrop(const std::string& label);

// Asks the window manager to focus the overlay window with that label and keeps the keys typed until it does
// (nothing when it is gone). Any thread.
void take_overlay_keyboard(const std::string& label);

// The overlay that takes the keyboard when it is revealed: the one of the display under the pointer. Any thread.
void set_keyboard_overlay(std::string label);
std::string keyboard_overlay();

}  // namespace varnel
