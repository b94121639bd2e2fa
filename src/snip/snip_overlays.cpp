#include "src/snip/snip_overlays.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "desktop/dialog_owner.h"
#include "desktop/main_thread.h"
#include "desktop/task_pool.h"
#include "desktop/window.h"
#include "kit/fatal.h"
#include "kit/logging.h"
#include "kit/thread.h"
#include "src/base/window_labels.h"
#include "src/capture/windows.h"
#include "src/snip/reveal.h"
#include "src/snip/snip_choices.h"
#include "src/snip/snip_ports.h"
#include "src/snip/snip_session_common.h"
#include "src/snip/snip_state.h"

namespace varnel {
namespace {

// The dimmed frozen pixels also become the overlay's X background, which the X server paints the moment the
// window is mapped, before GTK or the page has drawn anything. The snip thread makes it in the server while the
// main thread builds the window, so that here it is one request; once it is in place the window is shown with its
// page held (the page's fetch and first paint take several hundred ms at 4K), and the page shows when it is ready.
// Given on the main thread when it is made by then, else on a worker once it is. A window at another size than
// its display (test mode) keeps only its drawn backdrop and is shown by its reveal.
void give_backdrop_to_x(const desktop::Window& window, const std::string& label, const OverlaySpec& spec) {
  const Result<unsigned long> xid = window.x11_window();
  if (!xid || *xid == 0 || !spec.x_background.valid()) return;
  const auto give = [label, xid = static_cast<std::uint32_t>(*xid), background = spec.x_background] {
    std::shared_ptr<native::PreparedBackground> made;
    try {
      made = background.get();
    } catch (const std::future_error&) {
      return false;  // the snip thread ended before it made it
    }
    return made != nullptr && made->apply(xid);
  };
  if (spec.x_background.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    if (give()) show_overlay_backdrop(label);
    return;
  }
  desktop::spawn_blocking([label, give] {
    if (give()) (void)desktop::post([label] { show_overlay_backdrop(label); });
  });
}

void prewarm_scroll_hud(std::shared_ptr<SnipStateHolder> holder, std::vector<std::string> labels) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (!snip_session_active(*holder)) return;
  const std::string language = snip_current_settings().language;
  (void)desktop::post([holder, labels, language] {
    if (!snip_session_active(*holder)) return;
    if (desktop::get_window(kScrollHudLabel)) return;
    const std::vector<MonitorInfo> monitors = list_monitors();
    if (monitors.empty()) return;
    if (const SnipPorts hooks = snip_ports(); hooks.create_hud) {
      const MonitorInfo& first = monitors.front();
      if (Status built = hooks.create_hud(first.id, Rect{0, 0, first.width, first.height}, language); !built) {
        VARNEL_WARN(kSnipTarget, "scroll hud prewarm failed", kit::field("err", built.error()));
      }
    }
    // A dialog the session opened meanwhile keeps the keyboard; it hands it back when it closes.
    if (desktop::owned_dialog_open()) return;
    // The overlay under the pointer first, then the others in order.
    std::vector<std::string> order = labels;
    const std::string keyboard = keyboard_overlay();
    std::stable_partition(order.begin(), order.end(), [&](const std::string& l) { return l == keyboard; });
    for (const std::string& label : order) {
      const auto window = desktop::get_window(label);
      if (!window) continue;
      const Result<bool> visible = window->is_visible();
      if (visible && *visible) {
        (void)window->set_focus();
        break;
      }
    }
  });
}

}  // namespace

// Builds the session's overlay windows (hidden) on the main thread and registers their reveals.
void create_overlays(const std::shared_ptr<SnipStateHolder>& holder, const std::vector<OverlaySpec>& specs) {
  // Overlays that do not cover their display sit beside it and let the pointer through.
  const bool aside = !snip_choices().overlays_cover_displays;
  std::string keyboard = specs.empty() ? std::string() : overlay_label(specs.front().display_id);
  for (const OverlaySpec& spec : specs) {
    if (spec.has_cursor) keyboard = overlay_label(spec.display_id);
  }
  set_keyboard_overlay(keyboard);
  std::vector<std::string> created;
  for (const OverlaySpec& spec : specs) {
    const std::string label = overlay_label(spec.display_id);
    const OverlayPlacement place = overlay_placement(spec.bounds, spec.scale, aside);
    desktop::WindowBuilder builder(label, "/overlay/index.html?displayId=" + std::to_string(spec.display_id));
    // The page paints the whole frozen display itself, so the window needs no transparency (which would cost
    // a compositing pass and is drawn opaque without a compositing manager anyway).
    builder.title("overlay")
        .position(place.x, place.y)
        .inner_size(place.width, place.height)
        .resizable(false)
        .minimizable(false)
        .maximizable(false)
        .visible(false)
        .transparent(false)
        .decorations(false)
        .always_on_top(true)
        .skip_taskbar(true)
        .focusable(!aside)
        .focused(!aside)
        .watch_liveness(true);  // the watchdog tells a stuck page from a slow one
    if (spec.pixels) {
      builder
          .backdrop(desktop::Backdrop{spec.pixels, static_cast<int>(spec.pixels_width),
                                      static_cast<int>(spec.pixels_height), kOverlayDim})
          .page_held(true);
    }
    add_context_menu_guard(builder);
    Result<desktop::Window> window = builder.build();
    if (!window) {
      VARNEL_ERROR(kSnipTarget, "overlay window create failed", kit::field("err", window.error()));
      continue;
    }
    if (aside) {
      (void)window->set_ignore_cursor_events(true);
    }
    register_reveal(label);
    if (spec.pixels) give_backdrop_to_x(*window, label, spec);
    created.push_back(label);
  }

  std::vector<std::string> labels;
  bool still_active = false;
  {
    const std::lock_guard lock(holder->state->mutex);
    SnipState& s = *holder->state;
    still_active = s.active;
    if (still_active) {
      s.overlay_labels.insert(s.overlay_labels.end(), created.begin(), created.end());
      s.last_heartbeat = SnipClock::now();
      VARNEL_INFO(kSnipTarget, "snip session started", kit::field("displays", s.displays.size()));
      labels = s.overlay_labels;
    }
  }
  if (!still_active) {
    // The session ended while its windows were being built; its finish could not see them.
    for (const std::string& label : created) {
      if (const auto w = desktop::get_window(label)) (void)w->destroy();
    }
    return;
  }
  if (!kit::spawn_detached("scroll-prewarm", [holder, labels] { prewarm_scroll_hud(holder, labels); })) {
    snip_abort("failed to spawn the prewarm thread");
  }
}

std::optional<std::string> session_dialog_owner() {
  const auto holder = managed_snip_holder();
  if (!holder) return std::nullopt;
  std::vector<std::string> labels;
  bool scrolling = false;
  {
    const std::lock_guard lock(holder->state->mutex);
    if (!holder->state->active) return std::nullopt;
    labels = holder->state->overlay_labels;
    scrolling = holder->state->scroll_active;
  }
  const auto shown = [](const std::string& label) {
    const auto window = desktop::get_window(label);
    if (!window) return false;
    const Result<bool> visible = window->is_visible();
    return visible && *visible;
  };
  if (scrolling && shown(kScrollHudLabel)) return std::string(kScrollHudLabel);
  for (const std::string& label : labels) {
    const auto window = desktop::get_window(label);
    if (!window) continue;
    if (const Result<bool> focused = window->is_focused(); focused && *focused) return label;
  }
  const std::string keyboard = keyboard_overlay();
  if (std::find(labels.begin(), labels.end(), keyboard) != labels.end() && shown(keyboard)) return keyboard;
  for (const std::string& label : labels) {
    if (shown(label)) return label;
  }
  return std::nullopt;
}

std::vector<ReservedBackground> reserve_backgrounds(const std::vector<DisplayInfo>& displays) {
  std::vector<ReservedBackground> reserved;
  for (const DisplayInfo& d : displays) {
    auto promise = std::make_shared<std::promise<std::unique_ptr<native::PreparedBackground>>>();
    reserved.push_back(ReservedBackground{d.width, d.height, promise->get_future()});
    kit::spawn_detached_or_abort(kSnipTarget, "x-background",
                                 [promise, w = static_cast<int>(d.width), h = static_cast<int>(d.height)] {
                                   try {
                                     promise->set_value(native::PreparedBackground::reserve(w, h));
                                   } catch (...) {
                                     promise->set_exception(std::current_exception());
                                   }
                                 });
  }
  return reserved;
}

std::shared_ptr<native::PreparedBackground> take_reserved(std::vector<ReservedBackground>& reserved, std::int64_t width,
                                                          std::int64_t height) {
  for (ReservedBackground& one : reserved) {
    if (one.width != width || one.height != height || !one.memory.valid()) continue;
    try {
      return one.memory.get();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return nullptr;
}

void make_x_backgrounds(std::vector<ReservedBackground>& reserved, PendingBackgrounds& backgrounds) {
  for (auto& [promise, spec] : backgrounds) {
    std::shared_ptr<native::PreparedBackground> made;
    try {
      made = take_reserved(reserved, spec->pixels_width, spec->pixels_height);
      if (made && !made->fill(spec->pixels->data(), kOverlayDim)) made.reset();
      if (!made) {
        made = native::PreparedBackground::make(spec->pixels->data(), static_cast<int>(spec->pixels_width),
                                                static_cast<int>(spec->pixels_height), kOverlayDim);
      }
    } catch (const std::bad_alloc&) {
      VARNEL_WARN(kSnipTarget, "overlay X background: out of memory");
    }
    promise.set_value(std::move(made));
  }
}

}  // namespace varnel
