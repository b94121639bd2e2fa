#pragma once
// The pin-host window: its rectangle, its build, the snapshot push and its visible region, and the helpers the
// pin modules share. Window work; see each function for its thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/window_region.h"
#include "desktop/window_shape.h"
#include "kit/result.h"
#include "src/base/window_labels.h"
#include "src/image/output.h"
#include "src/pin/pin_services.h"
#include "src/pin/pin_state.h"

namespace varnel::pins {

inline constexpr const char* kLogTarget = "varnel_app_lib::pin_host";

// The managed pin store, or null before it is registered. Any thread.
std::shared_ptr<PinStateHolder> managed_holder();
// The current settings language and behavior.restorePinCount.
std::string settings_language();
std::size_t restore_pin_count();
void report(nlohmann::json event);

// The live host window's rectangle in host coordinates; zeros when absent or a query fails. Never call it with
// the pin lock held (off the main thread its queries wait for the main thread).
Rect host_window_rect(const std::string& label);

// Builds the hidden host window over `rect`; it shows itself once its page has loaded. Main thread.
struct HostWindow {
  std::string label;
  std::uint64_t id = 0;
};
Result<HostWindow> build_host_window(const Rect& rect);

// The snapshot as the page fetches it (every image included).
PinSnapshot current_snapshot(const PinStateHolder& holder);
// Pushes the store into the host page, sending each pin's image only when the page does not have that version
// yet, and cuts the window's visible region to the pins. Never with the pin lock held. Off the main thread the
// push is queued to the main thread, so pushes reach the page in the order of their revisions.
void push_pin_snapshot(const PinStateHolder& holder);
// Closes the host window once its page has been given a snapshot without pins (at `revision`), so that the page
// lets its pins' canvases and images go at once: a closed page's are freed only when the engine next collects it,
// which may be long after. Any thread; in order after earlier pushes.
void close_host_window(const std::string& label, std::uint64_t revision);

// The rectangles (window-relative logical pixels) that pins may paint: each pin's bounds, grown to hold its
// scaled and rotated image, clipped to the host.
std::vector<desktop::ShapeRect> pin_visible_rects(const std::vector<PinRecord>& pins, const Rect& host);

// Cuts the host window's visible region to the pins and the page's menus. No lock held.
void apply_visible_region(const PinStateHolder& holder);

// Where the host window takes the pointer while it passes it (pins in ascending z-order): each pin's drawn box, taken
// by a pin that catches the mouse and cut out by a click-through one above it, then the page's menus.
std::vector<desktop::InputStep> pin_input_steps(const std::vector<PinRecord>& pins, const std::vector<Rect>& menus,
                                                const Rect& host);
// Gives the host window the input region of the store's state: all of it while it catches the mouse, the pins that
// catch it (pin_input_steps) while it passes, so a press on such a pin reaches it before the pointer's move is seen.
// Read and applied on the main thread (queued there from another), so the window ends with the latest state
// whatever order the callers came in. No lock held.
void apply_input_region(const PinStateHolder& holder);

// update_mouse_passthrough and the watcher's decisions (pin_visibility.cpp).
void update_mouse_passthrough(const PinStateHolder& holder, std::optional<std::pair<double, double>> point);
// Under the caller's lock: whether a watcher must be started now (claims the running flag).
bool claim_watcher(PinState& state);
// Under the caller's lock: whether the watcher goes on; when it stops, its running flag is cleared in the same
// critical section, so a switch to passing made right after it starts a new watcher.
bool watcher_keeps_running(PinState& state, bool window_exists);

// close_pin and pin_host_closed, the latter also for a destroyed event (ignored when a newer window lives).
void close_pin_impl(const PinStateHolder& holder, const std::string& id, bool destroy);
void pin_host_closed_impl(const PinStateHolder& holder, bool only_if_current_window_gone);

// The shared last step of the replacements.
bool replace_pin_image(const PinStateHolder& holder, const std::string& id, const RgbaImage& image,
                       const std::string& source);

}  // namespace varnel::pins
