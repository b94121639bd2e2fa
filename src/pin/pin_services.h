#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/result.h"
#include "src/base/page_records.h"
#include "src/base/pixel_view.h"

// What the application core asks of the pins: their managed state, the pin actions and the pin-host commands.
namespace varnel {

class PinState;  // mutex-protected; defined by the pin code

// The managed state of the pins: one shared handle to the pin store. Copyable; thread-safe.
struct PinStateHolder {
  std::shared_ptr<PinState> state;
};

// A new, empty pin store. Any thread.
std::shared_ptr<PinStateHolder> new_pin_state_holder();

// The pin actions. Any thread; window work goes to the main thread.
void pin_start(const PinStateHolder& holder);
// Pins the overlay's selection (the image of the region `rect`, display-relative pixels, on the display
// `display_id`) over the region it came from. False when the image has no pixels or no pin was made. Any thread:
// the image is encoded on the caller's, the pin made on the main thread (waited for).
bool pin_capture(const PinStateHolder& holder, const Image& image, const Rect& rect, std::uint64_t display_id);
void toggle_pins(const PinStateHolder& holder);
void toggle_click_through(const PinStateHolder& holder);
// Closes one pin; with destroy false it stays restorable.
void close_pin(const PinStateHolder& holder, const std::string& id, bool destroy);
// The pin-host window is gone: forget every pin (the restorable list stays).
void pin_host_closed(const PinStateHolder& holder);
// The ids of the open pins, lowest z-order first, collected under the pin lock.
std::vector<std::string> open_pin_ids_by_z(const PinStateHolder& holder);

// The pin-host page commands; each returns the JSON the page receives. Main thread unless noted.
nlohmann::ordered_json pin_host_get_snapshot();
nlohmann::json pin_host_ready();
void pin_host_activate(const std::string& id);
nlohmann::json pin_host_move_by(const std::string& id, double dx, double dy, std::optional<bool> snap);
nlohmann::json pin_host_resize_by(const std::string& id, const std::string& edge, double dx, double dy);
nlohmann::json pin_host_pointer_at(double x, double y);
nlohmann::json pin_host_transform(const std::string& id, const nlohmann::json& action);
nlohmann::json pin_host_toggle_thumbnail(const std::string& id);
nlohmann::json pin_host_close(const std::string& id);
nlohmann::json pin_host_destroy(const std::string& id);
bool pin_host_replace_from_clipboard(const std::string& id);
bool pin_host_replace_from_path(const std::string& id, const std::string& path);
// Task work (may block on the network):
bool pin_host_replace_from_url(const std::string& id, const std::string& url);
// Blocking work: copies the pin's image as the page rendered it (mode "quick") or saves it through the save dialog
// ("dialog"); false for another mode, an empty image, a cancelled dialog or a failed write. The pixels are read
// until it returns, or, for the copy, kept by the clipboard until its PNG is encoded.
bool pin_host_export_image(const std::string& id, const Image& image, const std::string& mode);
// The pixels of an export sent as a PNG data URL (at most 30 MiB of text); none when it is not one. Any thread.
std::optional<Image> pin_export_pixels_of_data_url(std::string_view png_data_url);
// pin_host_color_copied: a text starting with "#" or (in any letter case) "rgb(" goes to the clipboard and, once
// there, is reported as "shared-pin-color-copied"; any other text is ignored. Main thread.
nlohmann::json pin_host_color_copied(const std::string& text);
// The same with the clipboard write as a port; whether a text is a colour text. Any thread.
nlohmann::json pin_host_color_copied_with(const std::string& text,
                                          const std::function<Status(std::string_view)>& write_clipboard);
bool accepted_color_text(std::string_view text);
nlohmann::json pin_host_on_closed();
// The page's open menus, toolbars and magnifier in host coordinates (an empty list when none is open): without a
// compositing manager the host shows only its pins and these, so they must be known. Main thread.
nlohmann::json pin_host_menu_rects(const std::vector<Rect>& rects);

}  // namespace varnel
