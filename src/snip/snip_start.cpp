// The session's start: the record made once, and the snip thread that freezes the displays and hands the overlay
// windows to the main thread.
#include <malloc.h>

#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/dialog_owner.h"
#include "desktop/main_thread.h"
#include "kit/logging.h"
#include "kit/thread.h"
#include "src/base/e2e_report.h"
#include "src/capture/capture.h"
#include "src/capture/history_images.h"
#include "src/snip/snip_overlays.h"
#include "src/snip/snip_services.h"
#include "src/snip/snip_session_common.h"
#include "src/snip/snip_state.h"

namespace varnel {
namespace {

// A capture's big buffers (a 4K frame's data URL, the copy's decoded pixels) get pages of their own and give them
// back when freed. By default the allocator raises this threshold to the size of each such buffer it frees, after
// which they come from the heap and its arenas and stay there between captures.
void bound_heap_retention() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

// The snip thread: freeze, describe, store, and hand the windows to the main thread.
void run_snip_controller(std::shared_ptr<SnipStateHolder> holder) {
  const SnipClock::time_point began = SnipClock::now();
  // The memory of the overlays' X backgrounds is readied while the displays are read: its fresh pages cost about as
  // much as the frames' own, and it needs only their sizes.
  std::vector<ReservedBackground> reserved = reserve_backgrounds(list_displays());
  const std::optional<PixelPoint> cursor = cursor_pixel_position();
  std::vector<FrozenFrame> frames = freeze_displays();
  const SnipClock::time_point grabbed = SnipClock::now();
  if (frames.empty()) {
    VARNEL_ERROR(kSnipTarget, "SnipController.start: no display captured, abort");
    const std::lock_guard lock(holder->state->mutex);
    holder->state->active = false;
    return;
  }
  const std::vector<Rect> windows = list_window_rects();
  e2e_report_append({{"event", "windows-detected"}, {"count", windows.size()}, {"fixture", false}});
  const Settings settings = snip_current_settings();
  const SessionSettings session{settings.language, settings.behavior.ocr_enabled, settings.behavior.frame_shot,
                                settings.behavior.frame_shot_frame};

  std::vector<OverlaySpec> specs;
  std::vector<std::shared_ptr<FrozenRgba>> rgba;
  PendingBackgrounds backgrounds;
  {
    const std::lock_guard lock(holder->state->mutex);
    SnipState& s = *holder->state;
    if (!s.active) return;
    s.displays = build_frozen_screens(std::move(frames), windows, cursor, session, s);
    for (const FrozenScreen& screen : s.displays) {
      specs.push_back(OverlaySpec{screen.display_id,
                                  screen.bounds,
                                  screen.scale_factor,
                                  screen.cursor.has_value(),
                                  screen.pixels,
                                  screen.physical_width,
                                  screen.physical_height,
                                  {}});
      if (screen.rgba) rgba.push_back(screen.rgba);
    }
  }
  backgrounds.reserve(specs.size());
  for (OverlaySpec& spec : specs) {
    if (!spec.pixels) continue;
    auto& [promise, of] = backgrounds.emplace_back();
    spec.x_background = promise.get_future().share();
    of = &spec;
  }
  if (!desktop::post([holder, specs] { create_overlays(holder, specs); })) {
    VARNEL_ERROR(kSnipTarget, "snip: schedule overlay creation on main thread failed",
                 kit::field("err", "the event loop takes no tasks"));
    const std::lock_guard lock(holder->state->mutex);
    holder->state->active = false;
    holder->state->displays.clear();
    return;
  }
  // While the main thread builds the windows, their X backgrounds are made, and then the pixels for the pages
  // (which ask for them later, once they have loaded).
  make_x_backgrounds(reserved, backgrounds);
  const auto ms = [](SnipClock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  VARNEL_INFO(kSnipTarget, "snip frozen", kit::field("grab_ms", ms(grabbed - began)),
              kit::field("x_backgrounds_ms", ms(SnipClock::now() - grabbed)));
  for (const auto& each : rgba) each->write();
}

}  // namespace

std::shared_ptr<SnipStateHolder> new_snip_state_holder() {
  auto state = std::make_shared<SnipState>();
  static std::once_flag served;
  std::call_once(served, [] {
    serve_history_images();
    bound_heap_retention();
    desktop::set_dialog_owner(session_dialog_owner);
  });
  return std::make_shared<SnipStateHolder>(SnipStateHolder{std::move(state)});
}

void trigger_snip(const SnipStateHolder& holder) {
  {
    const std::lock_guard lock(holder.state->mutex);
    if (holder.state->active) return;
    holder.state->active = true;
    holder.state->last_heartbeat = SnipClock::now();
    holder.state->ready_overlays.clear();
    holder.state->reloaded_overlays.clear();
  }
  holder.state->session_began.notify_all();
  auto shared = std::make_shared<SnipStateHolder>(holder);
  if (!kit::spawn_detached("snip-session", [shared] { run_snip_controller(shared); })) {
    snip_abort("failed to spawn the snip thread");
  }
}

}  // namespace varnel
