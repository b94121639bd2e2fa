// Hiding and showing the pins, click-through, and the switch of the host window between catching and passing
// the pointer, with the cursor watcher that takes over while the window passes it.
#include <chrono>
#include <thread>

#include "desktop/window.h"
#include "kit/logging.h"
#include "kit/fatal.h"
#include "src/base/app_cells.h"
#include "src/pin/pin_choices.h"
#include "src/pin/pin_host.h"
#include "src/pin/pin_placement.h"
#include "src/capture/capture.h"

namespace varnel {

namespace pins {

namespace {

// Each watcher round begins with this sleep, so it is also roughly how long a pointer can rest on
// a pin before the window starts to catch it again.
constexpr auto kWatcherPeriod = std::chrono::milliseconds(80);

// The cursor in host coordinates, when the host window and the cursor can be read. No lock held.
std::optional<std::pair<double, double>> cursor_in_host(const std::string& label) {
  const auto window = desktop::get_window(label);
  if (!window) return std::nullopt;
  const auto scale = window->scale_factor();
  if (!scale) return std::nullopt;
  const auto outer = window->outer_position();
  if (!outer) return std::nullopt;
  const auto cursor = cursor_pixel_position();
  if (!cursor) return std::nullopt;
  const Rect host = host_window_rect(label);
  const HostPoint p =
      to_host_point(static_cast<double>(cursor->x), static_cast<double>(cursor->y), outer->x, outer->y, *scale, host);
  return std::pair{p.x, p.y};
}

// Runs on its own thread, and its shared pointer keeps the store alive meanwhile. The lock covers
// only the decision to go on: it must be free before update_mouse_passthrough, which takes the
// same non-recursive mutex.
void pin_cursor_watcher(std::shared_ptr<PinState> state) {
  const PinStateHolder holder{state};
  while (true) {
    std::this_thread::sleep_for(kWatcherPeriod);
    std::optional<std::string> label;
    {
      const std::lock_guard lock(state->mutex);
      const bool alive =
          pin_app_handle().has_value() && state->host_label && desktop::get_window(*state->host_label).has_value();
      if (!watcher_keeps_running(*state, alive)) return;
      label = state->host_label;
    }
    // A cursor that cannot be read skips the round. Passing none on instead would count as a
    // pointer away from every pin and clear the hovered one.
    if (const auto point = cursor_in_host(*label)) update_mouse_passthrough(holder, point);
  }
}

}  // namespace

// Call with the mutex held: testing and setting the flag under one lock is what limits the store
// to a single watcher.
bool claim_watcher(PinState& state) {
  if (state.watcher_running) return false;
  state.watcher_running = true;
  return true;
}

// Call with the mutex held. The flag is cleared under the same lock as the decision to stop;
// otherwise another thread could still see a running watcher, start none, and leave the pointer
// unwatched.
bool watcher_keeps_running(PinState& state, bool window_exists) {
  if (window_exists && state.host_label && state.mouse_ignored) return true;
  state.watcher_running = false;
  return false;
}

static bool point_in_any(const std::vector<Rect>& rects, double x, double y) {
  for (const Rect& r : rects) {
    if (x >= static_cast<double>(r.x) && y >= static_cast<double>(r.y) &&
        x < static_cast<double>(r.x) + static_cast<double>(r.width) &&
        y < static_cast<double>(r.y) + static_cast<double>(r.height)) {
      return true;
    }
  }
  return false;
}

// Without a point, or with one that hits nothing, the window passes the pointer. Over a pin its
// click_through decides, and over a menu the pointer is caught even if the pin below passes it.
void update_mouse_passthrough(const PinStateHolder& holder, std::optional<std::pair<double, double>> point) {
  PinState& state = *holder.state;
  bool ignore = true;
  std::optional<std::string> hovered;
  {
    const std::lock_guard lock(state.mutex);
    if (!state.host_label) return;
    if (point) {
      if (const auto hit = pin_at_point(state.pins, point->first, point->second)) {
        ignore = hit->click_through;
        hovered = hit->id;
      }
      // The page's open menus and toolbars take the pointer wherever they lie, over a pin or beside it.
      if (point_in_any(state.menu_rects, point->first, point->second)) ignore = false;
    }
    // Stops here when nothing changed, so the watcher does not reapply the region and report on
    // every round.
    if (ignore == state.mouse_ignored && hovered == state.hovered) return;
    if (desktop::get_window(*state.host_label)) {
      // The watcher is started before mouse_ignored is set below, but its first check needs this
      // mutex, so it sees the new value and does not quit at once.
      if (ignore && claim_watcher(state)) {
        kit::spawn_detached_or_abort(kLogTarget, "pin-cursor",
                                     [pin_state = holder.state] { pin_cursor_watcher(pin_state); });
      }
    }
    state.mouse_ignored = ignore;
    state.hovered = hovered;
  }
  // Applied from the state as it is then, not from this decision: a later one made on another thread may be
  // applied first.
  apply_input_region(holder);
  report({{"event", "shared-host-mouse-ignore"},
          {"ignored", ignore},
          {"id", hovered ? nlohmann::json(*hovered) : nlohmann::json(nullptr)}});
}

}  // namespace pins

// The flag flips even when there is no host window. The window is called after the unlock, using
// the label and old value copied under the lock.
void toggle_pins(const PinStateHolder& holder) {
  PinState& state = *holder.state;
  bool was = false;
  std::optional<std::string> label;
  std::size_t count = 0;
  {
    const std::lock_guard lock(state.mutex);
    was = state.hidden;
    state.hidden = !was;
    label = state.host_label;
    count = state.pins.size();
  }
  if (label) {
    if (const auto window = desktop::get_window(*label)) (void)(was ? window->show() : window->hide());
  }
  pins::report({{"event", "pins-visibility"}, {"hidden", !was}, {"count", count}, {"sharedHost", true}});
}

// Locks twice because the cursor is read in between, without the lock. The pins may change in that
// gap, so the target is looked up under the second lock, the one that also covers the update.
void toggle_click_through(const PinStateHolder& holder) {
  PinState& state = *holder.state;
  std::optional<std::string> label;
  {
    const std::lock_guard lock(state.mutex);
    label = state.host_label;
  }
  std::optional<std::pair<double, double>> point;
  if (label) point = pins::cursor_in_host(*label);
  std::optional<PinRecord> updated;
  {
    const std::lock_guard lock(state.mutex);
    std::optional<PinRecord> target;
    if (point) target = pin_at_point(state.pins, point->first, point->second);
    // With no pin under a readable cursor, this choice lets the frontmost pin be toggled instead;
    // sorted.back() is the one with the highest z_index.
    if (!target && pin_choices().click_through_takes_topmost) {
      const auto sorted = pins_by_z(state.pins);
      if (!sorted.empty()) target = sorted.back();
    }
    if (target) {
      PinPatch patch;
      patch.click_through = !target->click_through;
      updated = update_pin(state.pins, target->id, patch);
    }
  }
  if (!updated) {
    pins::report({{"event", "pin-click-through"}, {"ok", false}, {"sharedHost", true}});
    return;
  }
  pins::push_pin_snapshot(holder);
  // The changed click_through can alter who gets the pointer, so the decision is made again at
  // once for the same point. It must come after the second lock is released, since it locks the
  // mutex itself.
  pins::update_mouse_passthrough(holder, point);
  pins::report({{"event", "pin-click-through"},
                {"ok", true},
                {"id", updated->id},
                {"active", updated->click_through},
                {"sharedHost", true}});
}

}  // namespace varnel
