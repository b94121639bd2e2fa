/*
 * Keeps the single window that shows the pins in step with PinState: builds it, sends its page
 * snapshots, shapes it to what is drawn and tears it down. A push takes the pins in z order under
 * the state lock, sets the visible and input regions from them, then hands the page JSON. The lock
 * is held only while state is copied or updated; window queries and calls come after it is
 * released. Pushing, setting the input region and closing repost themselves when called off the
 * main thread, so their effect may come after the call returns.
 */
#include "src/pin/pin_host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "desktop/app.h"
#include "desktop/main_thread.h"
#include "desktop/window.h"
#include "desktop/window_region.h"
#include "kit/logging.h"
#include "src/base/app_cells.h"
#include "src/base/config.h"
#include "src/base/e2e_report.h"
#include "src/base/window_labels.h"
#include "src/capture/windows.h"
#include "src/capture/display_geometry.h"

namespace varnel::pins {

std::shared_ptr<PinStateHolder> managed_holder() { return desktop::AppHandle{}.state<PinStateHolder>(); }

namespace {

// Falls back to the defaults when no AppState is registered, so the language and pin count below
// can be read at any time.
Settings current_settings() {
  const auto app_state = desktop::AppHandle{}.state<AppState>();
  return app_state ? settings_snapshot(*app_state) : default_settings();
}

}  // namespace

std::string settings_language() { return current_settings().language; }

// The clamp comes before the cast: a setting of -1 gives 0 rather than a huge unsigned number, and
// 50 gives 20.
std::size_t restore_pin_count() {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(current_settings().behavior.restore_pin_count, 0, 20));
}

void report(nlohmann::json event) { e2e_report_append(std::move(event)); }

// Turns the window's outer geometry into logical units by dividing by its scale factor: a position
// of 300 at scale 1.5 becomes 200. A missing window, a failed query or a scale that is not above
// zero (NaN included) gives an empty Rect, which callers must expect.
Rect host_window_rect(const std::string& label) {
  const auto window = desktop::get_window(label);
  if (!window) return {};
  const auto position = window->outer_position();
  const auto size = window->outer_size();
  const auto scale = window->scale_factor();
  if (!position || !size || !scale || !(*scale > 0)) return {};
  const double s = *scale;
  return {round_half_away(position->x / s), round_half_away(position->y / s), round_half_away(size->width / s),
          round_half_away(size->height / s)};
}

// The window starts hidden and is shown by the load callback once its page has finished loading.
// Storing the returned label, id and rectangle in PinState is left to the caller; until the label
// is there, pushes return without doing anything.
Result<HostWindow> build_host_window(const Rect& rect) {
  desktop::WindowBuilder builder(kPinHostLabel, "/pin-host/index.html");
  builder.title(kPinHostLabel)
      .position(static_cast<double>(rect.x), static_cast<double>(rect.y))
      .inner_size(static_cast<double>(rect.width), static_cast<double>(rect.height))
      .resizable(false)
      .visible(false)
      .focused(false)
      .transparent(true)
      .no_shadow(true)
      .decorations(false)
      .always_on_top(true)
      .skip_taskbar(true)
      .marks_taken_keys(true)  // a lone modifier tap acts on pins; one held for a global hotkey must not
      .on_page_load([](desktop::Window window, desktop::PageLoadPhase phase) {
        if (phase != desktop::PageLoadPhase::Finished) return;
        (void)window.show();
        // The page is new: it has none of the images yet.
        if (const auto holder = managed_holder()) {
          {
            // Scoped so that the lock is released before push_pin_snapshot, which takes the same
            // mutex itself.
            const std::lock_guard lock(holder->state->mutex);
            holder->state->sent_images.clear();
          }
          push_pin_snapshot(*holder);
        }
      });
  add_context_menu_guard(builder);
  auto window = builder.build();
  if (!window) return fail(window.error());
  return HostWindow{window->label(), window->id()};
}

namespace {

// The host window is never moved or resized after its build, so the rectangle it was built with is its place.
// Its geometry as queried is stale for a while after mapping (the frame extents of a window the window manager
// has just reparented read as 0, 0), and a page and a visible region cut for such a rectangle would hide the pins.
Rect usable_host_bounds(const Rect& queried, const PinState& state) { return state.host_rect.value_or(queried); }

}  // namespace

// Reads the state without counting as a push: neither the revision nor sent_images changes. The
// geometry query sits between two short locks, so the pins and revision come from the second one
// and belong together. Without a host window the bounds stay empty.
PinSnapshot current_snapshot(const PinStateHolder& holder) {
  PinState& state = *holder.state;
  std::optional<std::string> label;
  {
    const std::lock_guard lock(state.mutex);
    label = state.host_label;
  }
  PinSnapshot snapshot;
  snapshot.host_bounds = label ? host_window_rect(*label) : Rect{};
  {
    const std::lock_guard lock(state.mutex);
    if (label) snapshot.host_bounds = usable_host_bounds(snapshot.host_bounds, state);
    snapshot.pins = pins_by_z(state.pins);
    snapshot.revision = state.revision;
  }
  snapshot.language = settings_language();
  return snapshot;
}

// Gives boxes relative to the host's corner and clipped to it. A 100x50 pin at (200, 100), turned
// 90 degrees around its centre (250, 125), covers x 225 to 275 and y 75 to 175; in a host at (200,
// 50) that is {25, 25, 50, 100}. Pins wholly outside the host are skipped, so results do not line
// up with the input by index.
std::vector<desktop::ShapeRect> pin_visible_rects(const std::vector<PinRecord>& pins, const Rect& host) {
  std::vector<desktop::ShapeRect> out;
  for (const PinRecord& pin : pins) {
    const Rect& b = pin.bounds;
    // The box of the pin as the page draws it: its corners turned, then scaled and flipped, around the
    // transform origin (CSS "scale(...) rotate(...)"). A pin zoomed out or turned shows only there.
    const double ox = static_cast<double>(b.x) + pin.transform_origin.x;
    const double oy = static_cast<double>(b.y) + pin.transform_origin.y;
    const double angle = pin.rotation * std::numbers::pi / 180.0;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // Only the sign of a flip counts. With the origin at the pin's centre a flip leaves the box in
    // place; off centre it mirrors the box to the other side of the origin.
    const double sx = pin.scale * (pin.flip_x < 0 ? -1.0 : 1.0);
    const double sy = pin.scale * (pin.flip_y < 0 ? -1.0 : 1.0);
    const double x0 = static_cast<double>(b.x);
    const double y0 = static_cast<double>(b.y);
    const double x1 = x0 + static_cast<double>(b.width);
    const double y1 = y0 + static_cast<double>(b.height);
    double left = std::numeric_limits<double>::infinity();
    double top = left;
    double right = -left;
    double bottom = -left;
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (const auto& corner : corners) {
      const double dx = corner[0] - ox;
      const double dy = corner[1] - oy;
      // The turn is applied first and the signed scale after it, along the screen axes; swapping
      // them would give another box when sx and sy differ.
      const double x = ox + (dx * c - dy * s) * sx;
      const double y = oy + (dx * s + dy * c) * sy;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
    // Edges round outward so partly covered pixels stay visible: 10.4 to 20.2 becomes 10 to 21.
    const double l = std::max(std::floor(left) - static_cast<double>(host.x), 0.0);
    const double t = std::max(std::floor(top) - static_cast<double>(host.y), 0.0);
    const double r = std::min(std::ceil(right) - static_cast<double>(host.x), static_cast<double>(host.width));
    const double bm = std::min(std::ceil(bottom) - static_cast<double>(host.y), static_cast<double>(host.height));
    if (r <= l || bm <= t) continue;
    out.push_back({static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l), static_cast<int>(bm - t)});
  }
  return out;
}

// Menu rectangles are wrapped as pin records so they go through the same clipping as pins; left
// out, a menu reaching beyond its pin would be cut off.
void apply_visible_region(const PinStateHolder& holder) {
  PinState& state = *holder.state;
  std::optional<std::string> label;
  std::vector<PinRecord> pins;
  std::vector<Rect> menus;
  Rect host;
  {
    const std::lock_guard lock(state.mutex);
    label = state.host_label;
    if (!label) return;
    pins = pins_by_z(state.pins);
    menus = state.menu_rects;
    host = state.host_rect.value_or(Rect{});
  }
  const auto window = desktop::get_window(*label);
  if (!window) return;
  // Reached with no stored rectangle, or an empty one; an empty host would clip away all the pins.
  if (host.width <= 0 || host.height <= 0) host = host_window_rect(*label);
  for (const Rect& menu : menus) {
    PinRecord area;
    area.bounds = menu;
    pins.push_back(std::move(area));
  }
  (void)desktop::set_window_visible_region(*window, pin_visible_rects(pins, host));
}

// Lists pins in the order given, each taking the mouse unless it is click-through, then the menus,
// which always take it.
std::vector<desktop::InputStep> pin_input_steps(const std::vector<PinRecord>& pins, const std::vector<Rect>& menus,
                                                const Rect& host) {
  std::vector<desktop::InputStep> steps;
  for (const PinRecord& pin : pins) {
    // Each pin is passed alone because a pin outside the host yields no box; with the whole list
    // at once, a box could be paired with another pin's click_through.
    for (const desktop::ShapeRect& rect : pin_visible_rects({pin}, host)) steps.push_back({rect, !pin.click_through});
  }
  std::vector<PinRecord> areas;
  for (const Rect& menu : menus) {
    PinRecord area;
    area.bounds = menu;
    areas.push_back(std::move(area));
  }
  for (const desktop::ShapeRect& rect : pin_visible_rects(areas, host)) steps.push_back({rect, true});
  return steps;
}

void apply_input_region(const PinStateHolder& holder) {
  if (!desktop::is_main_thread()) {
    (void)desktop::post([state = holder.state] { apply_input_region(PinStateHolder{state}); });
    return;
  }
  PinState& state = *holder.state;
  std::optional<std::string> label;
  bool passing = false;
  std::vector<PinRecord> pins;
  std::vector<Rect> menus;
  Rect host;
  {
    const std::lock_guard lock(state.mutex);
    label = state.host_label;
    if (!label) return;
    passing = state.mouse_ignored;
    pins = pins_by_z(state.pins);
    menus = state.menu_rects;
    host = state.host_rect.value_or(Rect{});
  }
  const auto window = desktop::get_window(*label);
  if (!window) return;
  // The per-pin steps matter only while mouse_ignored is set; otherwise no region is given and the
  // lists copied above go unused.
  if (!passing) {
    (void)desktop::set_window_input_region(*window, std::nullopt);
    return;
  }
  if (host.width <= 0 || host.height <= 0) host = host_window_rect(*label);
  (void)desktop::set_window_input_region(*window, pin_input_steps(pins, menus, host));
}

// Call this after changing pins and with the state lock released, since it and the two region
// functions take that lock.
void push_pin_snapshot(const PinStateHolder& holder) {
  if (!desktop::is_main_thread()) {
    // Pushes are ordered on the main thread, so a page never gets a newer snapshot before an older one
    // that carried an image the newer one leaves out.
    (void)desktop::post([state = holder.state] { push_pin_snapshot(PinStateHolder{state}); });
    return;
  }
  PinState& state = *holder.state;
  std::optional<std::string> label;
  {
    const std::lock_guard lock(state.mutex);
    label = state.host_label;
  }
  if (!label) return;
  const auto window = desktop::get_window(*label);
  if (!window) return;
  PinSnapshot snapshot;
  snapshot.host_bounds = host_window_rect(*label);
  snapshot.language = settings_language();
  std::map<std::string, std::uint64_t> sent;
  {
    const std::lock_guard lock(state.mutex);
    snapshot.host_bounds = usable_host_bounds(snapshot.host_bounds, state);
    snapshot.pins = pins_by_z(state.pins);
    snapshot.revision = ++state.revision;
    // Keeps what earlier pushes carried for building this JSON, then rebuilds the map from the
    // current pins, so the entries of removed pins do not pile up.
    sent = state.sent_images;
    state.sent_images.clear();
    for (const PinRecord& pin : snapshot.pins) state.sent_images[pin.id] = pin.image_version;
  }
  apply_visible_region(holder);
  apply_input_region(holder);
  std::string json;
  // nlohmann's dump throws on a string that is not valid UTF-8; the push is then given up, though
  // the regions above are already set.
  try {
    json = pin_snapshot_json(snapshot, &sent).dump();
  } catch (const std::exception& e) {
    VARNEL_ERROR(kLogTarget, "snapshot serialize failed", kit::field("err", e.what()));
    return;
  }
  if (Status pushed = window->call_hook("__onPinHostSnapshot", std::move(json)); !pushed) {
    VARNEL_ERROR(kLogTarget, "snapshot eval push failed", kit::field("err", pushed.error()));
  }
}

// Works from the label and revision alone and never reads PinState, so the caller may already have
// cleared the host's entry there. The snapshot without pins must go out before destroy, while the
// page can still receive it.
void close_host_window(const std::string& label, std::uint64_t revision) {
  if (!desktop::is_main_thread()) {
    (void)desktop::post([label, revision] { close_host_window(label, revision); });
    return;
  }
  const auto window = desktop::get_window(label);
  if (!window) return;
  PinSnapshot empty;
  empty.host_bounds = host_window_rect(label);
  empty.language = settings_language();
  empty.revision = revision;
  // A page that misses it only keeps its pixels until the engine collects the closed page.
  if (Status pushed = window->call_hook("__onPinHostSnapshot", pin_snapshot_json(empty).dump()); !pushed) {
    VARNEL_WARN(kLogTarget, "empty snapshot before close failed", kit::field("err", pushed.error()));
  }
  (void)window->destroy();
}

}  // namespace varnel::pins
