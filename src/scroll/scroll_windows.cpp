#include "src/scroll/scroll_windows.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "desktop/app.h"
#include "desktop/main_thread.h"
#include "desktop/window_hole.h"
#include "kit/fatal.h"
#include "kit/logging.h"
#include "kit/thread.h"
#include "src/base/config.h"
#include "src/base/settings.h"
#include "src/base/window_labels.h"
#include "src/scroll/scroll_choices.h"
#include "src/scroll/first_frame.h"
#include "src/scroll/scroll_engine.h"
#include "src/capture/capture.h"
#include "src/scroll/session_port.h"

namespace varnel {

namespace {

constexpr const char* kTarget = "varnel_app_lib::scroll";
constexpr const char* kWindowsTarget = "varnel_app_lib::windows";

// The panel is shown only once its page listens for keys: a page whose load has finished may not have run its
// script yet on a busy machine, and a key that reached it then would be lost.
std::atomic<bool> g_hud_page_listens{false};
std::atomic<bool> g_hud_show_pending{false};

bool windows_aside() { return scroll_choices().windows_aside; }

std::string shortest(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string current_language() {
  if (const auto state = desktop::AppHandle{}.state<AppState>()) return settings_snapshot(*state).language;
  return default_settings().language;
}

double scale_at(std::int64_t x, std::int64_t y) {
  for (const MonitorInfo& m : list_monitors()) {
    if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return m.scale > 0 ? m.scale : 1.0;
  }
  return 1.0;
}

// The engine's frames must show the live screen, not the frozen overlay: the overlays are hidden, the X server has
// unmapped them, and what they covered has been painted again by its programs or by a compositing manager. Until
// then the screen may hold the overlay's pixels (a window without a background keeps them until its program
// repaints) or, with a compositing manager behind on a busy machine, any of the pictures it has not caught up with
// for a while: the overlay's page, its dimmed backdrop, the shade before its hole, black. The region is watched
// until it shows what was frozen there, which it does unless the page changed meanwhile; failing that, after a
// second, until it differs from what the overlay showed, is not the frozen picture darkened, and two grabs a moment
// apart agree; then the state's overlays_hidden gate opens. Main thread.
void hide_overlays_before_first_frame(const std::shared_ptr<ScrollState>& state, const std::vector<std::string>& labels,
                                      const ScrollRegion& region, std::optional<RgbaImage> frozen, const char* message,
                                      const char* target) {
  std::optional<RgbaImage> shown;
  if (!labels.empty()) shown = capture_region(region.x, region.y, region.width, region.height);
  for (const std::string& label : labels) {
    const auto window = desktop::get_window(label);
    if (!window) continue;
    if (Status hidden = window->hide(); !hidden) {
      VARNEL_WARN(target, message, kit::field("err", hidden.error()), kit::field("label", label));
    }
  }
  desktop::sync_display();
  const Status started =
      kit::spawn_detached("overlay-hide", [state, region, shown = std::move(shown), frozen = std::move(frozen)] {
        using namespace std::chrono;
        constexpr auto kStep = milliseconds(40);
        const auto start = steady_clock::now();
        const auto settled_by = start + milliseconds(frozen ? 1000 : 0);
        const auto deadline = start + milliseconds(frozen ? 3000 : 1500);
        std::optional<RgbaImage> last;
        while (steady_clock::now() < deadline) {
          std::optional<RgbaImage> now = capture_region(region.x, region.y, region.width, region.height);
          if (now && frozen && now->pixels == frozen->pixels) break;
          const bool repainted =
              now && (!shown || now->pixels != shown->pixels) && !(frozen && darker_than(*now, *frozen));
          if (repainted && last && last->pixels == now->pixels && steady_clock::now() >= settled_by) break;
          last = repainted ? std::move(now) : std::nullopt;
          std::this_thread::sleep_for(kStep);
        }
        state->overlays_hidden.open();
      });
  if (!started) state->overlays_hidden.open();
}

void show_hud_window(const desktop::Window& window) {
  (void)window.show();
  (void)window.set_focus();
  VARNEL_INFO(kWindowsTarget, "scroll hud: shown");
}

void show_scroll_hud() {
  const auto window = desktop::get_window(kScrollHudLabel);
  if (!window) return;
  if (g_hud_page_listens) {
    show_hud_window(*window);
  } else {
    g_hud_show_pending = true;
  }
}

struct WindowsTask {
  std::vector<std::string> labels;
  std::string language;
  ScrollRegion region;
  LogicalRect hud;  // where the panel goes (placed for the region asked for)
  MonitorInfo display;
  std::shared_ptr<ScrollState> state;
  std::optional<RgbaImage> frozen;  // the frozen screen under the region
};

// The region in the shade window's logical pixels, grown outward to whole pixels.
desktop::ShapeRect hole_rect(const ScrollRegion& region, const MonitorInfo& display, double scale) {
  const double left = static_cast<double>(region.x - display.x) / scale;
  const double top = static_cast<double>(region.y - display.y) / scale;
  const double right = static_cast<double>(region.x + region.width - display.x) / scale;
  const double bottom = static_cast<double>(region.y + region.height - display.y) / scale;
  const int x = static_cast<int>(std::floor(left));
  const int y = static_cast<int>(std::floor(top));
  return {x, y, static_cast<int>(std::ceil(right)) - x, static_cast<int>(std::ceil(bottom)) - y};
}

void end_for_window_failure(const WindowsTask& task, const std::string& code) {
  fail_scroll(*task.state, code);
  const SessionPort session = session_port();
  session.set_scrolling(false);
  // Without its HUD the user has no control over the capture: end the whole session instead of leaving the
  // screen dimmed.
  task.state->cancel_requested = true;
  kit::spawn_detached_or_abort(kTarget, "scroll-cancel", [cancel = session.cancel] { cancel(); });
}

void open_scroll_windows(const WindowsTask& task) {
  VARNEL_INFO(kTarget, "scroll start: creating shade window", kit::field("labels", task.labels.size()));
  const bool aside = windows_aside();
  const double scale = scale_at(task.region.x, task.region.y);
  const std::string url = "/scroll-shade/index.html?r=" + shade_hole_param(task.region, task.display);
  const MonitorInfo& d = task.display;
  desktop::WindowBuilder builder(kScrollShadeLabel, url);
  if (aside) {
    builder.position(static_cast<double>(d.x + d.width + 100), static_cast<double>(d.y + 40)).inner_size(640, 480);
  } else {
    builder.position(static_cast<double>(d.x) / scale, static_cast<double>(d.y) / scale)
        .inner_size(static_cast<double>(d.width) / scale, static_cast<double>(d.height) / scale);
  }
  const desktop::ShapeRect hole = hole_rect(task.region, d, scale);
  builder.title("Varnel Scrolling Shade")
      .visible(false)
      .transparent(true)
      // A compositor's shadow of a window over the whole display would darken every frame, hole and all.
      .no_shadow(true)
      .decorations(false)
      .always_on_top(true)
      .skip_taskbar(true)
      .focusable(false)
      .focused(false)
      .resizable(false)
      .minimizable(false)
      .maximizable(false)
      .on_page_load([state = task.state, labels = task.labels, hole, region = task.region, frozen = task.frozen](
                        desktop::Window window, desktop::PageLoadPhase phase) {
        if (phase != desktop::PageLoadPhase::Finished) return;
        (void)window.show();
        // The hole keeps the shade out of every captured frame and lets the wheel reach the page below.
        if (Status cut = desktop::set_window_hole(window, hole); !cut) {
          VARNEL_WARN(kWindowsTarget, "scroll shade: hole not cut, frame may contain shade",
                      kit::field("err", cut.error()));
        }
        (void)window.set_ignore_cursor_events(true);
        // The HUD stays above the shade (both are kept above everything else): a HUD shown before the
        // shade's page loaded is raised again, with the keyboard.
        if (const auto hud = desktop::get_window(kScrollHudLabel)) {
          if (const Result<bool> shown = hud->is_visible(); shown && *shown) (void)hud->set_focus();
        }
        hide_overlays_before_first_frame(state, labels, region, frozen, "scroll shade: hide overlay failed",
                                         kWindowsTarget);
      });
  add_context_menu_guard(builder);
  const Result<desktop::Window> shade = builder.build();
  if (shade) {
    (void)shade->set_ignore_cursor_events(true);
    VARNEL_INFO(kTarget, "scroll start: shade created");
  } else {
    VARNEL_ERROR(kTarget, "scroll start: shade window create failed, fallback to hide overlays",
                 kit::field("err", shade.error()));
    hide_overlays_before_first_frame(task.state, task.labels, task.region, task.frozen,
                                     "scroll start: hide overlay failed", kTarget);
  }
  VARNEL_INFO(kTarget, "scroll start: showing hud window", kit::field("shade_created", shade.has_value()));

  if (const auto hud = desktop::get_window(kScrollHudLabel)) {
    const LogicalRect& rect = task.hud;
    if (Status moved = hud->set_position(desktop::LogicalPosition{rect.x, rect.y}); !moved) {
      VARNEL_WARN(kWindowsTarget, "scroll hud: reposition failed", kit::field("err", moved.error()));
    }
    if (Status sized = hud->set_size(desktop::LogicalSize{rect.width, rect.height}); !sized) {
      VARNEL_WARN(kWindowsTarget, "scroll hud: resize failed", kit::field("err", sized.error()));
    }
    show_scroll_hud();
    VARNEL_INFO(kTarget, "scroll start: hud shown from prewarm");
    return;
  }
  if (Status built = create_scroll_hud(task.region, d, task.language); !built) {
    VARNEL_ERROR(kTarget, "scroll start: HUD window create failed", kit::field("err", built.error()));
    end_for_window_failure(task, "hud-create-failed");
    return;
  }
  show_scroll_hud();
  VARNEL_INFO(kTarget, "scroll start: hud created, show on page load");
}

}  // namespace

LogicalRect scroll_hud_rect(const ScrollRegion& region, const MonitorInfo& display, bool aside,
                            const std::vector<MonitorInfo>& others) {
  if (aside)
    return {static_cast<double>(display.x + display.width + 100), static_cast<double>(display.y + 40), 336, 292};
  const double scale = display.scale > 0 ? display.scale : 1.0;
  // The panel's real size on this display, in physical pixels.
  const auto w = static_cast<std::int64_t>(std::llround(316 * scale));
  const auto h = static_cast<std::int64_t>(std::llround(560 * scale));
  const auto gap = static_cast<std::int64_t>(std::llround(16 * scale));
  const std::int64_t rx = region.x;
  const std::int64_t ry = region.y;
  const std::int64_t rw = region.width;
  const std::int64_t rh = region.height;
  const std::int64_t dx = display.x;
  const std::int64_t dy = display.y;
  const std::int64_t right = dx + display.width;
  const std::int64_t bottom = dy + display.height;
  const auto clamp_y = [&](std::int64_t y) { return std::clamp(y, dy, std::max(dy, bottom - h)); };
  const auto clamp_x = [&](std::int64_t x) { return std::clamp(x, dx, std::max(dx, right - w)); };
  auto place = [&](std::int64_t x, std::int64_t y) {
    return LogicalRect{static_cast<double>(x) / scale, static_cast<double>(y) / scale, 316, 560};
  };
  // Right of the region, then left of it, then below, then above; each only when it fits on the display.
  if (rx + rw + gap + w <= right) return place(rx + rw + gap, clamp_y(ry));
  if (rx - gap - w >= dx) return place(rx - gap - w, clamp_y(ry));
  const std::int64_t cx = clamp_x(rx + (rw - w) / 2);
  if (ry + rh + gap + h <= bottom) return place(cx, ry + rh + gap);
  if (ry - gap - h >= dy) return place(cx, ry - gap - h);
  // No room beside the region on its display: another display, else the display's right edge, bottom-aligned,
  // where scroll bars rather than text stand; the region is then captured beside the panel
  // (region_beside_hud).
  for (const MonitorInfo& other : others) {
    if (other.x == display.x && other.y == display.y) continue;
    const double s = other.scale > 0 ? other.scale : 1.0;
    return {static_cast<double>(other.x) / s + 16, static_cast<double>(other.y) / s + 16, 316, 560};
  }
  return place(std::max(dx, right - w), std::max(dy, bottom - h));
}

ScrollRegion region_beside_hud(const ScrollRegion& region, const LogicalRect& hud, double scale) {
  if (scale <= 0) scale = 1.0;
  const auto x0 = static_cast<std::int64_t>(std::floor(hud.x * scale));
  const auto y0 = static_cast<std::int64_t>(std::floor(hud.y * scale));
  const auto x1 = static_cast<std::int64_t>(std::ceil((hud.x + hud.width) * scale));
  const auto y1 = static_cast<std::int64_t>(std::ceil((hud.y + hud.height) * scale));
  const std::int64_t rx1 = region.x + region.width;
  const std::int64_t ry1 = region.y + region.height;
  if (x0 >= rx1 || region.x >= x1 || y0 >= ry1 || region.y >= y1) return region;
  // The wider of the two parts beside the panel.
  ScrollRegion out = region;
  const std::int64_t left = std::max<std::int64_t>(0, x0 - region.x);
  const std::int64_t right = std::max<std::int64_t>(0, rx1 - x1);
  if (left >= right) {
    out.width = left;
  } else {
    out.x = x1;
    out.width = right;
  }
  return out;
}

std::string shade_hole_param(const ScrollRegion& region, const MonitorInfo& display) {
  const double scale = display.scale > 0 ? display.scale : 1.0;
  return shortest(static_cast<double>(region.x - display.x) / scale) + "," +
         shortest(static_cast<double>(region.y - display.y) / scale) + "," +
         shortest(static_cast<double>(region.width) / scale) + "," +
         shortest(static_cast<double>(region.height) / scale);
}

Status create_scroll_hud(const ScrollRegion& region, const MonitorInfo& display, const std::string& language) {
  const bool aside = windows_aside();
  const LogicalRect rect = scroll_hud_rect(region, display, aside, list_monitors());
  g_hud_page_listens = false;
  g_hud_show_pending = false;
  desktop::WindowBuilder builder(kScrollHudLabel, "/scroll-hud/index.html?lang=" + language);
  builder.title("Varnel Scrolling Capture")
      .position(rect.x, rect.y)
      .inner_size(rect.width, rect.height)
      .visible(false)
      .decorations(false)
      .always_on_top(true)
      .skip_taskbar(true)
      .resizable(false)
      .minimizable(false)
      .maximizable(false)
      // See-through and without a compositor's shadow, which would darken the region beside the panel; without
      // a compositing manager the panel is cut to its rounded card instead.
      .transparent(true)
      .corner_radius(10)
      .no_shadow(true);
  add_context_menu_guard(builder);
  const Result<desktop::Window> hud = builder.build();
  if (!hud) return fail(hud.error());
  if (aside) (void)hud->set_ignore_cursor_events(true);
  return ok();
}

void scroll_hud_page_listens() {
  if (g_hud_page_listens) return;  // every later poll
  (void)desktop::post([] {
    if (g_hud_page_listens.exchange(true)) return;
    if (!g_hud_show_pending.exchange(false)) return;
    if (const auto window = desktop::get_window(kScrollHudLabel)) show_hud_window(*window);
  });
}

bool scroll_start_capture(const Rect& rect, std::uint64_t display_id) {
  const SessionPort session = session_port();
  if (!session.active()) {
    VARNEL_WARN(kTarget, "scroll start: no active snip session");
    return false;
  }
  const std::vector<MonitorInfo> monitors = list_monitors();
  const auto display =
      std::find_if(monitors.begin(), monitors.end(), [&](const MonitorInfo& m) { return m.id == display_id; });
  if (display == monitors.end()) {
    VARNEL_ERROR(kTarget, "scroll start: display not found", kit::field("display_id", display_id));
    return false;
  }
  // Only what lies on the display is captured: a region reaching past its edge would add black rows at every
  // step.
  const std::optional<ScrollRegion> region = clip_region(rect, display->x, display->y, display->width, display->height);
  if (!region) {
    VARNEL_WARN(kTarget, "scroll start: region outside its display");
    return false;
  }
  // The panel is never captured: when the region leaves it no room on any display, the frames are grabbed beside
  // it.
  const LogicalRect hud = scroll_hud_rect(*region, *display, windows_aside(), monitors);
  const std::optional<ScrollRegion> beside = region_beside_hud(*region, hud, display->scale);
  const std::shared_ptr<ScrollState> state = installed_scroll_state();
  if (!state) return false;
  if (beside->width < 16) {
    VARNEL_WARN(kTarget, "scroll start: no room for the region beside the panel");
    return false;
  }
  if (!reset_for_start(*state, rect, display_id, *beside, scroll_choices().scripted)) {
    VARNEL_WARN(kTarget, "scroll start: capture already running");
    return false;
  }
  session.set_scrolling(true);
  state->overlays_hidden.close();
  VARNEL_INFO(kTarget, "scroll start: gate on, dispatching main task", kit::field("x", beside->x),
              kit::field("y", beside->y), kit::field("w", beside->width), kit::field("h", beside->height));
  WindowsTask task;
  task.labels = session.overlay_labels();
  task.language = current_language();
  task.region = *beside;
  task.hud = hud;
  task.display = *display;
  task.state = state;
  task.frozen = session.frozen_region(Rect{beside->x, beside->y, beside->width, beside->height});
  if (task.labels.empty()) state->overlays_hidden.open();
  if (!desktop::post([task] { open_scroll_windows(task); })) {
    VARNEL_ERROR(kTarget, "scroll start: main thread dispatch failed", kit::field("err", "event loop gone"));
    fail_scroll(*state, "dispatch-failed");
    session.set_scrolling(false);
    return false;
  }
  VARNEL_INFO(kTarget, "scroll start: main task done, spawning first-frame thread");
  std::optional<RgbaImage> first = task.frozen;
  if (Status started = kit::spawn_detached(
          "scroll-capture",
          [state, first = std::move(first)]() mutable { run_scroll_engine(state, std::move(first)); });
      !started) {
    VARNEL_ERROR(kTarget, "scroll start: engine thread spawn failed", kit::field("err", started.error()));
    fail_scroll(*state, "thread-spawn-failed");
    session.set_scrolling(false);
    return false;
  }
  return true;
}

Status create_scroll_hud_on_display(std::uint64_t display_id, const Rect& rect, const std::string& language) {
  for (const MonitorInfo& m : list_monitors()) {
    if (m.id != display_id) continue;
    return create_scroll_hud(ScrollRegion{m.x + rect.x, m.y + rect.y, rect.width, rect.height}, m, language);
  }
  return fail("display not found");
}

}  // namespace varnel
