// Creating pins: from what the clipboard holds (pin_start) and from the overlay's selection.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <future>

#include "desktop/clipboard.h"
#include "desktop/main_thread.h"
#include "desktop/task_pool.h"
#include "kit/logging.h"
#include "kit/utf8.h"
#include "src/image/clipboard_decode.h"
#include "src/base/app_cells.h"
#include "src/capture/windows.h"
#include "src/pin/closed_pin_images.h"
#include "src/pin/pin_choices.h"
#include "src/pin/pin_host.h"
#include "src/capture/pin_image.h"
#include "src/pin/pin_placement.h"
#include "src/capture/capture.h"
#include "src/pin/pin_ports.h"

namespace varnel {

namespace {

using pins::kLogTarget;

struct PinSource {
  std::string data_url;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::string> text;
};

std::optional<PinSource> source_of(const RgbaImage& image, std::optional<std::string> text = std::nullopt) {
  auto url = pin_png_data_url(image);
  if (!url) return std::nullopt;
  return PinSource{std::move(*url), image.width, image.height, std::move(text)};
}

// What the clipboard held when the pin was asked for. Read on the main thread (a clipboard read runs a nested main
// loop there) and decoded elsewhere: the window stays responsive while a large image decodes.
struct ClipboardTake {
  std::optional<desktop::ClipboardImageBytes> image;
  std::optional<std::string> text;
};

ClipboardTake take_clipboard() {
  ClipboardTake take;
  if (!pin_app_handle()) return take;
  take.image = desktop::read_clipboard_image_bytes();
  take.text = desktop::read_clipboard_text();
  return take;
}

// Decodes what the clipboard held into the pin's source. Off the main thread, with no lock held.
std::optional<PinSource> resolve_clipboard_source(ClipboardTake take) {
  if (take.image) {
    auto image = decode_clipboard_image_bytes(take.image->bytes);
    if (image) {
      // An image that cannot be encoded is no source; the text is not tried then.
      return source_of(*image);
    }
    VARNEL_WARN(kLogTarget, "clipboard image refused", kit::field("type", take.image->mime),
                kit::field("err", image.error()));
    pins::report({{"event", "pin-image-refused"}, {"source", "clipboard"}, {"error", image.error()}});
  }
  if (!take.text || !kit::is_valid_utf8(*take.text)) return std::nullopt;
  const std::string text(kit::trim_unicode_white_space(*take.text));
  if (text.empty()) return std::nullopt;
  if (text.size() <= 32768) {
    auto decoded = read_image_file(text);
    if (decoded) {
      if (auto source = source_of(*decoded)) return source;
    } else if (decoded.error().starts_with("image too large")) {
      VARNEL_WARN(kLogTarget, "image file refused", kit::field("err", decoded.error()));
      pins::report({{"event", "pin-image-refused"}, {"source", "path"}, {"error", decoded.error()}});
    }
  }
  if (const auto colour = parse_pin_colour(text)) {
    return source_of(solid_image(320, 180, colour->r, colour->g, colour->b));
  }
  // A text card whose white image cannot be encoded is not created empty.
  return source_of(solid_image(480, 160, 255, 255, 255), text_card_text(text));
}

PixelPoint pin_cursor() {
  if (const std::optional<PixelPoint> chosen = pin_choices().cursor) return *chosen;
  return cursor_pixel_position().value_or(PixelPoint{0, 0});
}

std::optional<std::pair<Rect, std::uint64_t>> last_capture() {
  const PinPorts ports = pin_ports();
  return ports.last_capture ? ports.last_capture() : std::nullopt;
}

// Adds a pin from `source` (or, without one, restores the most recently closed pin), building the host window
// when there is none, then closes every other pin. `capture` places it over a capture instead of looking at the
// session's last capture. Main thread.
bool add_pin(const PinStateHolder& holder, std::optional<PinSource> source,
             std::optional<std::pair<Rect, std::uint64_t>> capture) {
  PinState& state = *holder.state;
  const std::vector<MonitorInfo> monitors = list_monitors();
  const PixelPoint cursor = pin_cursor();
  const std::string language = pins::settings_language();
  std::unique_lock lock(state.mutex);
  VARNEL_INFO(kLogTarget, "pin source resolved", kit::field("has_source", source.has_value()),
              kit::field("last_closed", static_cast<std::int64_t>(state.closed.size())));
  if (!source && state.closed.empty()) {
    lock.unlock();
    pins::report({{"event", "pin-requested"}, {"hasImage", false}, {"width", 0}, {"height", 0}});
    return false;
  }
  std::optional<PinRecord> restored;
  std::shared_ptr<const std::string> data_url;
  if (source) {
    data_url = std::make_shared<const std::string>(std::move(source->data_url));
  } else {
    restored = state.closed.front();
    state.closed.erase(state.closed.begin());
    source = PinSource{{}, restored->width, restored->height, restored->text};
    if (restored->image_file) {
      // Read outside the lock; only this thread adds pins, so the store waits for it as it was.
      lock.unlock();
      Result<std::shared_ptr<const std::string>> kept = closed_pin_data_url(*restored);
      if (!kept) {
        VARNEL_ERROR(kLogTarget, "closed pin image unreadable", kit::field("id", restored->id),
                     kit::field("err", kept.error()));
        pins::report({{"event", "pin-requested"}, {"hasImage", false}, {"width", 0}, {"height", 0}});
        return false;
      }
      lock.lock();
      data_url = std::move(*kept);
    } else {
      data_url = restored->data_url;
    }
  }
  if (!capture) capture = last_capture();
  const PinPlacement place = place_pin(source->width, source->height, monitors, capture, cursor);
  if (!state.host_label) {
    Rect rect{760, 80, 900, 700};
    const PinHostPlacement placement = pin_choices().host_placement;
    if (placement != PinHostPlacement::Fixed) rect = pin_host_rect(monitors);
    if (placement == PinHostPlacement::BesideScreen) {
      rect.x = sat_add(rect.x, sat_add(rect.width, 100));
      rect.y = sat_add(rect.y, 40);
    }
    auto window = pins::build_host_window(rect);
    if (!window) {
      // The restorable pin stays restorable when its window cannot be built.
      if (restored) state.closed.insert(state.closed.begin(), *restored);
      lock.unlock();
      VARNEL_ERROR(kLogTarget, "pin host window create failed", kit::field("err", window.error()));
      return false;
    }
    state.host_label = window->label;
    state.host_window_id = window->id;
    state.host_rect = rect;
    state.sent_images.clear();
    pins::report({{"event", "pin-host-created"}});
  }
  state.next_id += 1;
  PinRecord record;
  record.id = "pin-" + std::to_string(state.next_id);
  record.data_url = data_url;
  record.width = source->width;
  record.height = source->height;
  record.text = source->text;
  record.language = language;
  record.bounds = place.bounds;
  record.z_index = state.next_z;
  state.next_z = sat_add(state.next_z, 1);
  record.transform_origin = {static_cast<double>(place.bounds.width) / 2, static_cast<double>(place.bounds.height) / 2};
  state.pins[record.id] = record;
  std::vector<std::string> others;
  for (const PinRecord& pin : pins_by_z(state.pins)) {
    if (pin.id != record.id) others.push_back(pin.id);
  }
  VARNEL_INFO(kLogTarget, "pin added to store", kit::field("new_pin", record.id),
              kit::field("others", static_cast<std::int64_t>(others.size())));
  lock.unlock();
  for (const std::string& id : others) pins::close_pin_impl(holder, id, false);
  pins::report({{"event", "pin-created"},
                {"id", record.id},
                {"width", record.width},
                {"height", record.height},
                {"sharedHost", true},
                {"placement", place.placement},
                {"scale", std::isfinite(place.scale) ? nlohmann::json(place.scale) : nlohmann::json(nullptr)},
                {"bounds",
                 {{"x", place.bounds.x},
                  {"y", place.bounds.y},
                  {"width", place.bounds.width},
                  {"height", place.bounds.height}}}});
  pins::push_pin_snapshot(holder);
  return true;
}

// Makes the pin of `ticket` with `make` once every pin asked for before it has been made: at once when its turn has
// come, else by the call that makes the pin before it. Main thread.
void make_in_turn(const PinStateHolder& holder, PinRequestOrder::Ticket ticket, std::function<void()> make) {
  PinState& state = *holder.state;
  {
    const std::lock_guard lock(state.mutex);
    // A call further up the stack runs the line (a pin being made can run a nested main loop).
    if (!state.requests.ready(ticket, std::move(make))) return;
  }
  for (;;) {
    std::function<void()> next;
    {
      const std::lock_guard lock(state.mutex);
      next = state.requests.next();
    }
    if (!next) return;
    next();  // takes the lock itself
  }
}

PinRequestOrder::Ticket take_ticket(const PinStateHolder& holder) {
  const std::lock_guard lock(holder.state->mutex);
  return holder.state->requests.take();
}

}  // namespace

void pin_start(const PinStateHolder& holder) {
  if (!desktop::is_main_thread()) {
    // Clipboard reads and the host window belong to the main thread.
    (void)desktop::post([state = holder.state] { pin_start(PinStateHolder{state}); });
    return;
  }
  VARNEL_INFO(kLogTarget, "pin start requested");
  // Before the clipboard is read: the read runs a nested main loop, in which a later request may start.
  const PinRequestOrder::Ticket ticket = take_ticket(holder);
  if (pin_app_handle()) {
    const PinChoices choices = pin_choices();
    if (choices.clear_clipboard_first) (void)desktop::clear_clipboard();
    if (choices.clipboard_text) (void)desktop::write_clipboard_text(*choices.clipboard_text);
  }
  ClipboardTake take = take_clipboard();
  desktop::spawn_blocking([state = holder.state, ticket, take = std::move(take)]() mutable {
    std::function<void()> make;
    try {
      make = [state, source = resolve_clipboard_source(std::move(take))]() mutable {
        (void)add_pin(PinStateHolder{state}, std::move(source), std::nullopt);
      };
    } catch (const std::exception& error) {
      // The pins asked for after this one must not wait for it forever.
      VARNEL_ERROR(kLogTarget, "pin source failed", kit::field("err", error.what()));
    }
    const bool posted = desktop::post([state, ticket, make = std::move(make)]() mutable {
      make_in_turn(PinStateHolder{state}, ticket, std::move(make));
    });
    if (!posted) VARNEL_WARN(kLogTarget, "pin dropped: the main loop has ended");
  });
}

namespace {

// Makes the pin of a capture on the main thread in its turn, after the caller encoded it (no source: it could not
// be), and waits for it. On the main thread it waits only when its turn has come at once.
bool add_capture_pin(const PinStateHolder& holder, PinRequestOrder::Ticket ticket, std::optional<PinSource> source,
                     const Rect& rect, std::uint64_t display_id) {
  auto made = std::make_shared<std::promise<bool>>();
  std::future<bool> result = made->get_future();
  std::function<void()> make;
  if (source) {
    const Rect region{rect.x, rect.y, source->width, source->height};
    make = [state = holder.state, made, source = std::move(*source), region, display_id]() mutable {
      made->set_value(add_pin(PinStateHolder{state}, std::move(source), std::pair{region, display_id}));
    };
  } else {
    made->set_value(false);
  }
  if (desktop::is_main_thread()) {
    make_in_turn(holder, ticket, std::move(make));
    // Behind pins still being decoded: made once they are.
    if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
  } else if (!desktop::post([state = holder.state, ticket, make = std::move(make)]() mutable {
               make_in_turn(PinStateHolder{state}, ticket, std::move(make));
             })) {
    return false;
  }
  try {
    return result.get();
  } catch (const std::future_error&) {
    return false;  // the main loop ended before the pin's turn
  }
}

}  // namespace

bool pin_capture(const PinStateHolder& holder, const Image& image, const Rect& rect, std::uint64_t display_id) {
  const PinRequestOrder::Ticket ticket = take_ticket(holder);
  std::optional<PinSource> source;
  if (auto url = pin_png_data_url(image.pixels)) {
    source = PinSource{std::move(*url), image.width(), image.height(), std::nullopt};
  }
  return add_capture_pin(holder, ticket, std::move(source), rect, display_id);
}

}  // namespace varnel
