// The pin store's holder, closing pins, and the pin-host page commands.
#include "src/pin/pin_services.h"

#include <cctype>
#include <cmath>
#include <functional>
#include <mutex>
#include <string_view>

#include "desktop/clipboard.h"
#include "desktop/window.h"
#include "kit/logging.h"
#include "src/pin/closed_pin_images.h"
#include "src/pin/pin_host.h"
#include "src/pin/pin_images.h"
#include "src/pin/pin_placement.h"
#include "src/pin/pin_ports.h"
#include "src/pin/pin_state.h"
#include "src/capture/capture.h"

namespace varnel {

namespace pins {

namespace {

// Everything the store knows of the host window, forgotten when it goes. Under the pin lock.
void forget_host(PinState& state) {
  // An empty label is how the other functions see that there is no host: pin_host_pointer_at and
  // pin_host_menu_rects then return early.
  state.host_label.reset();
  state.host_window_id.reset();
  state.host_rect.reset();
  state.menu_rects.clear();
  state.mouse_ignored = false;
  state.hovered.reset();
  // The next host starts with a new page that holds no image, so nothing may count as sent any
  // more.
  state.sent_images.clear();
}

void release_memory_at_rest() {
  // The port is optional; when it is not set, nothing happens.
  if (const PinPorts ports = pin_ports(); ports.release_memory_at_rest) ports.release_memory_at_rest();
}

}  // namespace

// Changes the store under the lock and does the rest after it is released: moving images, pushing
// the snapshot or closing the window, and reporting. With pins left, the host gets a new snapshot;
// when the last one goes, the host window is closed too.
void close_pin_impl(const PinStateHolder& holder, const std::string& id, bool destroy) {
  PinState& state = *holder.state;
  // Read once, so that removing the pin and moving its image below go by the same number.
  const std::size_t keep = restore_pin_count();
  std::size_t remaining = 0;
  std::optional<std::string> label;
  std::uint64_t revision = 0;
  {
    const std::lock_guard lock(state.mutex);
    // An unknown id ends here, with no snapshot and no report.
    if (!remove_pin(state, id, destroy, keep)) return;
    remaining = state.pins.size();
    if (remaining == 0) {
      // Copied before forget_host clears it. Emptying the store, raising the revision and
      // forgetting the host share one lock, so no other thread finds an empty store that still
      // names the old window.
      label = state.host_label;
      revision = ++state.revision;
      forget_host(state);
    }
  }
  // With keep at 3 a plain close starts the move, a destroy does not. The worker takes the pin
  // lock itself.
  if (!destroy && keep > 0) keep_closed_pin_images_in_files(holder.state);
  if (remaining > 0) {
    push_pin_snapshot(holder);
  } else {
    if (label) close_host_window(*label, revision);
    report({{"event", "pin-host-closed"}, {"count", 0}});
    release_memory_at_rest();
  }
  report({{"event", "shared-pin-closed"}, {"id", id}, {"remaining", remaining}, {"destroyed", destroy}});
}

// Clears the store after the host window has gone. Unlike close_pin_impl it puts nothing into the
// closed list: the open pins are simply dropped.
void pin_host_closed_impl(const PinStateHolder& holder, bool only_if_current_window_gone) {
  PinState& state = *holder.state;
  std::size_t count = 0;
  {
    const std::lock_guard lock(state.mutex);
    if (only_if_current_window_gone && state.host_label && state.host_window_id) {
      // The event of an older window: the one the store names still lives.
      const auto live = desktop::get_window(*state.host_label);
      // The label alone cannot tell two hosts apart, as a new window may carry the old one's
      // label. If window 7 closes and the store already names window 8, the late event for 7 finds
      // 8 alive and leaves its pins alone.
      if (live && live->id() == *state.host_window_id) return;
    }
    // Counted before the list is cleared, for the report below.
    count = state.pins.size();
    state.pins.clear();
    forget_host(state);
  }
  report({{"event", "pin-host-closed"}, {"count", count}});
  release_memory_at_rest();
}

}  // namespace pins

namespace {

// The managed store; a host without one (a test host of other commands) gets an empty store of its own.
std::shared_ptr<PinStateHolder> holder() {
  if (auto h = pins::managed_holder()) return h;
  // Made once and kept, so that successive commands still see the same pins.
  static const auto fallback = new_pin_state_holder();
  return fallback;
}

}  // namespace

std::shared_ptr<PinStateHolder> new_pin_state_holder() {
  static std::once_flag served;
  // Serving the images is set up once per process, however many holders are made.
  std::call_once(served, serve_pin_images);
  return std::make_shared<PinStateHolder>(PinStateHolder{std::make_shared<PinState>()});
}

void close_pin(const PinStateHolder& holder, const std::string& id, bool destroy) {
  pins::close_pin_impl(holder, id, destroy);
}

// A window event can arrive late, so this route asks for the check of the living window;
// pin_host_on_closed goes without it.
void pin_host_closed(const PinStateHolder& holder) { pins::pin_host_closed_impl(holder, true); }

std::vector<std::string> open_pin_ids_by_z(const PinStateHolder& holder) {
  // The ids are copied under the lock, so the list is a moment's picture: a pin in it may be gone
  // when the caller uses it.
  const std::lock_guard lock(holder.state->mutex);
  std::vector<std::string> ids;
  for (const PinRecord& pin : pins_by_z(holder.state->pins)) ids.push_back(pin.id);
  return ids;
}

nlohmann::ordered_json pin_host_get_snapshot() { return pin_snapshot_json(pins::current_snapshot(*holder())); }

nlohmann::json pin_host_ready() {
  const auto h = holder();
  std::size_t count = 0;
  {
    const std::lock_guard lock(h->state->mutex);
    count = h->state->pins.size();
    // A page that announces itself is new and holds no image yet.
    h->state->sent_images.clear();
  }
  pins::report({{"event", "pin-host-ready"}, {"count", count}});
  // Pushed after sent_images was cleared, so this snapshot is made with no image counted as sent.
  // As elsewhere here, the lock is released first.
  pins::push_pin_snapshot(*h);
  return nullptr;
}

void pin_host_activate(const std::string& id) {
  const auto h = holder();
  {
    const std::lock_guard lock(h->state->mutex);
    if (!activate_pin(*h->state, id)) return;
  }
  pins::push_pin_snapshot(*h);
  pins::report({{"event", "shared-pin-activated"}, {"id", id}});
}

namespace {

// Other pins, then other programs' windows, as snap candidates in host coordinates.
std::pair<std::vector<AxisSpan>, std::vector<AxisSpan>> snap_candidates(const PinStateHolder& h,
                                                                        const std::string& id) {
  std::vector<AxisSpan> xs;
  std::vector<AxisSpan> ys;
  std::optional<std::string> label;
  {
    const std::lock_guard lock(h.state->mutex);
    for (const PinRecord& pin : pins_by_z(h.state->pins)) {
      if (pin.id == id) continue;
      xs.push_back({static_cast<double>(pin.bounds.x), static_cast<double>(pin.bounds.width)});
      ys.push_back({static_cast<double>(pin.bounds.y), static_cast<double>(pin.bounds.height)});
    }
    // Copied so that the window queries below run without the pin lock.
    label = h.state->host_label;
  }
  // When the host or its geometry cannot be had, the other pins alone remain as candidates; the
  // move itself goes on.
  if (!label) return {xs, ys};
  const auto window = desktop::get_window(*label);
  if (!window) return {xs, ys};
  const auto outer = window->outer_position();
  const auto scale = window->scale_factor();
  // Written as a negated comparison so that NaN is refused along with zero and negative values;
  // the scale is a divisor below.
  if (!outer || !scale || !(*scale > 0)) return {xs, ys};
  const Rect host = pins::host_window_rect(*label);
  for (const Rect& r : list_window_rects()) {
    const HostPoint p =
        to_host_point(static_cast<double>(r.x), static_cast<double>(r.y), outer->x, outer->y, *scale, host);
    // Window sizes are divided by the scale to match the host's units: a width of 800 at scale 2
    // becomes 400.
    xs.push_back({p.x, static_cast<double>(r.width) / *scale});
    ys.push_back({p.y, static_cast<double>(r.height) / *scale});
  }
  return {xs, ys};
}

}  // namespace

// Works in two locked steps with the snapping between them, as listing windows should not hold the
// pin lock. The first step copies the pin, the second applies the resulting shift to whatever the
// pin has become by then.
nlohmann::json pin_host_move_by(const std::string& id, double dx, double dy, std::optional<bool> snap) {
  const auto h = holder();
  std::optional<PinRecord> pin;
  {
    const std::lock_guard lock(h->state->mutex);
    pin = get_pin(h->state->pins, id);
  }
  if (!pin) return nullptr;
  const Rect proposed = moved_bounds(pin->bounds, dx, dy);
  std::int64_t x2 = proposed.x;
  std::int64_t y2 = proposed.y;
  const bool snapping = snap.value_or(false);
  if (snapping) {
    const auto [xs, ys] = snap_candidates(*h, id);
    // Both lists grow together, so testing one is enough.
    if (!xs.empty()) {
      x2 = snap_axis(proposed.x, pin->bounds.width, xs);
      y2 = snap_axis(proposed.y, pin->bounds.height, ys);
    }
  }
  {
    const std::lock_guard lock(h->state->mutex);
    const auto current = get_pin(h->state->pins, id);
    if (!current) return nullptr;
    PinPatch patch;
    // Adds the shift, not the target, so a move made meanwhile is not lost. With a pin copied at x
    // 100 and snapped to 125, the shift is 25; if it now stands at 130, it goes to 155. The size
    // is the current one, which keeps a resize made meanwhile.
    patch.bounds =
        Rect{sat_add(current->bounds.x, sat_sub(x2, pin->bounds.x)),
             sat_add(current->bounds.y, sat_sub(y2, pin->bounds.y)), current->bounds.width, current->bounds.height};
    if (!update_pin(h->state->pins, id, patch)) return nullptr;
  }
  pins::push_pin_snapshot(*h);
  // Snapped is reported only when snapping changed a coordinate, not whenever it was asked for.
  pins::report({{"event", "shared-pin-moved"},
                {"id", id},
                {"x", x2},
                {"y", y2},
                {"snapped", snapping && (x2 != proposed.x || y2 != proposed.y)}});
  return nullptr;
}

nlohmann::json pin_host_resize_by(const std::string& id, const std::string& edge, double dx, double dy) {
  const auto h = holder();
  {
    // Reading, computing and writing share one lock here, so the new bounds cannot rest on
    // outdated ones.
    const std::lock_guard lock(h->state->mutex);
    const auto pin = get_pin(h->state->pins, id);
    if (!pin) return nullptr;
    const auto bounds = resized_bounds(pin->bounds, edge, dx, dy);
    if (!bounds) return nullptr;
    PinPatch patch;
    patch.bounds = *bounds;
    if (!update_pin(h->state->pins, id, patch)) return nullptr;
  }
  pins::push_pin_snapshot(*h);
  pins::report({{"event", "shared-pin-resized"}, {"id", id}, {"edge", edge}});
  return nullptr;
}

nlohmann::json pin_host_pointer_at(double x, double y) {
  // NaN and infinite coordinates are dropped before they reach the hit test.
  if (!std::isfinite(x) || !std::isfinite(y)) return nullptr;
  const auto h = holder();
  {
    const std::lock_guard lock(h->state->mutex);
    if (!h->state->host_label) return nullptr;
  }
  pins::update_mouse_passthrough(*h, std::pair{x, y});
  return nullptr;
}

nlohmann::json pin_host_transform(const std::string& id, const nlohmann::json& action) {
  const auto h = holder();
  {
    const std::lock_guard lock(h->state->mutex);
    const auto pin = get_pin(h->state->pins, id);
    if (!pin) return nullptr;
    const auto patch = transform_patch(*pin, action);
    // An action that gives no patch leaves the pin unchanged and is neither pushed nor reported.
    if (!patch || !update_pin(h->state->pins, id, *patch)) return nullptr;
  }
  pins::push_pin_snapshot(*h);
  pins::report({{"event", "shared-pin-transform"}, {"id", id}});
  return nullptr;
}

nlohmann::json pin_host_toggle_thumbnail(const std::string& id) {
  const auto h = holder();
  {
    const std::lock_guard lock(h->state->mutex);
    const auto pin = get_pin(h->state->pins, id);
    // The patch is made from the pin as it is under this lock, so two quick toggles build on each
    // other.
    if (!pin || !update_pin(h->state->pins, id, thumbnail_patch(*pin))) return nullptr;
  }
  pins::push_pin_snapshot(*h);
  pins::report({{"event", "shared-pin-thumbnail"}, {"id", id}});
  return nullptr;
}

nlohmann::json pin_host_close(const std::string& id) {
  // The false lets the pin be kept for a restore, as far as restore_pin_count allows;
  // pin_host_destroy passes true.
  pins::close_pin_impl(*holder(), id, false);
  return nullptr;
}

nlohmann::json pin_host_destroy(const std::string& id) {
  pins::close_pin_impl(*holder(), id, true);
  return nullptr;
}

// Judges a text by its start: a leading # is enough, otherwise the first four characters must be
// "rgb(" in either case. "RGB(1, 2, 3)" passes, "rgba(1, 2, 3, 1)" does not, as its fourth
// character is an a. Empty text is refused.
bool accepted_color_text(std::string_view text) {
  if (text.starts_with("#")) {
    return true;
  }
  std::string head(text.substr(0, 4));
  for (char& c : head) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return head == "rgb(";
}

// The clipboard write is passed in, so the rules around it can run without a real clipboard. The
// answer is null in every case; a failed write shows in the log alone.
nlohmann::json pin_host_color_copied_with(const std::string& text,
                                          const std::function<Status(std::string_view)>& write_clipboard) {
  if (!accepted_color_text(text)) {
    return nullptr;
  }
  // A colour that did not reach the clipboard is not reported as copied.
  if (Status written = write_clipboard(text); !written) {
    VARNEL_ERROR("varnel_app_lib::pin_commands", "pin host copy color failed", kit::field("err", written.error()));
    return nullptr;
  }
  pins::report({{"event", "shared-pin-color-copied"}, {"text", text}});
  return nullptr;
}

nlohmann::json pin_host_color_copied(const std::string& text) {
  return pin_host_color_copied_with(text, [](std::string_view t) { return desktop::write_clipboard_text(t); });
}

nlohmann::json pin_host_menu_rects(const std::vector<Rect>& rects) {
  const auto h = holder();
  {
    const std::lock_guard lock(h->state->mutex);
    // Without a host the rectangles are ignored; a late call would otherwise leave them behind for
    // the next window.
    if (!h->state->host_label) return nullptr;
    // Replaces the whole list, so the page sends all its rectangles each time and an empty list
    // removes them.
    h->state->menu_rects = rects;
  }
  pins::push_pin_snapshot(*h);
  return nullptr;
}

nlohmann::json pin_host_on_closed() {
  // The false skips the check for a living window: the store is cleared even if the host still
  // exists.
  pins::pin_host_closed_impl(*holder(), false);
  return nullptr;
}

}  // namespace varnel
