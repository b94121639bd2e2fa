#include "src/app/tray.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "desktop/app.h"
#include "desktop/main_thread.h"
#include "desktop/tray_icon.h"
#include "desktop/window.h"
#include "kit/logging.h"
#include "kit/fatal.h"
#include "src/app/hotkeys.h"
#include "src/base/app_identity.h"

// Xlib defines macros (Status, None, ...) that clash with the names above, so it comes last.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

// The icon's SVG, embedded at build time.
extern const char* const app_icon_svg;
extern const std::size_t app_icon_svg_size;

namespace varnel {
namespace {

constexpr std::string_view kTrayTarget = "varnel_app_lib::tray";
constexpr std::string_view kMenuTarget = "mabrel::tray_menu";
constexpr std::string_view kCommandsTarget = "varnel_app_lib::commands";
constexpr int kIconSize = 256;
constexpr double kTrayMenuCornerRadius = 14;

std::atomic<std::uint64_t> g_heartbeat{0};
std::atomic<std::uint64_t> g_generation{0};

// What this code last asked of the tray-menu window. Window requests reach the X server asynchronously, so a query
// right after a move or resize can still answer the old geometry; placing and resizing from what was asked keeps
// the menu from drifting by the difference on every report. Main thread only.
struct MenuGeometry {
  std::uint64_t window_id = 0;
  std::optional<desktop::LogicalSize> size;
  std::optional<WindowPosition> top_left;
};

MenuGeometry& menu_geometry(const desktop::Window& window) {
  static MenuGeometry geometry;
  if (geometry.window_id != window.id()) geometry = MenuGeometry{window.id(), std::nullopt, std::nullopt};
  return geometry;
}

std::unique_ptr<desktop::TrayIcon>& tray_icon_slot() {
  static std::unique_ptr<desktop::TrayIcon> icon;  // main thread only
  return icon;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::int32_t truncate_to_i32(double value) {
  if (!std::isfinite(value)) return 0;
  const double t = std::trunc(value);
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

std::uint32_t truncate_to_u32(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// The pointer in physical pixels of the X screen.
std::optional<ScreenPoint> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  ::Window root = DefaultRootWindow(xdisplay);
  ::Window root_return = 0;
  ::Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int win_x = 0;
  int win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(xdisplay, root, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
    return std::nullopt;
  }
  return ScreenPoint{static_cast<double>(root_x), static_cast<double>(root_y)};
}

// The monitor (physical pixels) that holds the point; the menu is placed there, so that is the monitor it will
// occupy (while hidden it sits far outside every monitor).
std::optional<MonitorGeometry> monitor_at(ScreenPoint point) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const MonitorGeometry geometry{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                                   static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)};
    if (point.x >= geometry.x && point.y >= geometry.y && point.x < geometry.x + static_cast<double>(geometry.width) &&
        point.y < geometry.y + static_cast<double>(geometry.height)) {
      return geometry;
    }
  }
  return std::nullopt;
}

void place_tray_menu(const desktop::Window& window, double width, double height, std::optional<ScreenPoint> at) {
  const auto cursor = at ? at : pointer_position();
  if (!cursor) {
    VARNEL_ERROR(kMenuTarget, "tray-menu cursor_position failed: no pointer on this display");
    return;
  }
  const auto monitor = monitor_at(*cursor);
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  auto& asked = menu_geometry(window);
  if (monitor && asked.size) {
    window_width = truncate_to_u32(asked.size->width * monitor->scale);
    window_height = truncate_to_u32(asked.size->height * monitor->scale);
  } else if (monitor) {
    if (auto size = window.outer_size()) {
      window_width = size->width;
      window_height = size->height;
    } else {
      window_width = truncate_to_u32(width * monitor->scale);
      window_height = truncate_to_u32(height * monitor->scale);
    }
  }
  const auto position = tray_menu_position(*cursor, monitor, window_width, window_height);
  asked.top_left = position;
  if (auto moved = window.set_position(desktop::PhysicalPosition{position.x, position.y}); !moved) {
    VARNEL_ERROR(kMenuTarget, "tray-menu set_position failed: " + moved.error());
  }
  if (auto shown = window.show(); !shown) VARNEL_ERROR(kMenuTarget, "tray-menu show failed: " + shown.error());
  if (auto focused = window.set_focus(); !focused) {
    VARNEL_ERROR(kMenuTarget, "tray-menu set_focus failed: " + focused.error());
  }
}

// Main thread: the web view did not answer after a show, so the window is built anew and opened at the pointer.
void recreate_tray_menu(const TrayMenuSpec& spec) {
  const std::string label(spec.label);
  if (auto window = desktop::get_window(label)) {
    if (auto destroyed = window->destroy(); !destroyed) {
      VARNEL_ERROR(kMenuTarget, "tray-menu destroy failed: " + destroyed.error());
    }
  }
  auto built = build_tray_menu_window(spec);
  if (!built) {
    VARNEL_ERROR(kMenuTarget, "tray-menu window recreate failed: " + built.error());
    return;
  }
  g_generation.fetch_add(1, std::memory_order_acq_rel);
  VARNEL_INFO(kMenuTarget, "tray-menu window recreated after webview failure");
  if (auto window = desktop::get_window(label)) place_tray_menu(*window, spec.width, spec.height, std::nullopt);
}

void start_heartbeat_check(std::uint64_t shown_ms, std::uint64_t generation) {
  // Captures only values; the thread ends after one check.
  kit::spawn_detached_or_abort(kMenuTarget, "tray-check", [shown_ms, generation] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto heartbeat = g_heartbeat.load(std::memory_order_acquire);
    const auto generation_now = g_generation.load(std::memory_order_acquire);
    if (!tray_menu_stale(heartbeat, shown_ms, generation_now, generation)) return;
    VARNEL_ERROR(kMenuTarget, "tray-menu webview stale (no heartbeat since show at " + std::to_string(shown_ms) +
                                  "), recreating window");
    desktop::post([generation] {
      // A rebuild that happened meanwhile (another show's check) already replaced the window.
      if (g_generation.load(std::memory_order_acquire) != generation) return;
      recreate_tray_menu(kTrayMenuSpec);
    });
  });
}

void on_tray_click(const desktop::TrayClick& click) {
  switch (click.button) {
    case desktop::TrayButton::Left:
      dispatch("snip");
      break;
    case desktop::TrayButton::Right:
      if (click.x && click.y) {
        show_tray_menu(ScreenPoint{static_cast<double>(*click.x), static_cast<double>(*click.y)});
      } else {
        show_tray_menu();
      }
      break;
    case desktop::TrayButton::Middle:
      dispatch("pin");
      break;
  }
}

}  // namespace

Result<void> create_tray_icon() {
  auto& icon = tray_icon_slot();
  // The icon shows nothing that depends on the settings, so an existing one is kept.
  if (icon) return ok();
  desktop::TrayIconOptions options;
  options.id = std::string(kTrayIconId);
  options.title = std::string(kProductName);
  options.size = kIconSize;
  options.rgba = tray_icon_artwork(kIconSize);
  options.svg = std::string(app_icon_svg, app_icon_svg_size);
  auto created = desktop::TrayIcon::create(std::move(options), on_tray_click);
  if (!created) return fail(created.error());
  icon = std::move(created).value();
  if (icon->host() == desktop::TrayHost::NoHost) {
    VARNEL_WARN(kTrayTarget,
                "no tray host: neither a StatusNotifierWatcher nor a system tray runs; the tray icon shows once one "
                "starts");
  }
  return ok();
}

void remove_tray_icon() { tray_icon_slot().reset(); }

Result<void> build_tray_menu_window(const TrayMenuSpec& spec) {
  auto built = desktop::WindowBuilder(std::string(spec.label), std::string(spec.url))
                   .title(std::string(spec.title))
                   .inner_size(spec.width, spec.height)
                   // Not resizable by the user either way (no frame); a non-resizable GTK window cannot shrink
                   // below its first size, and the page sizes it to its card.
                   .resizable(true)
                   .maximizable(false)
                   .visible(false)
                   .transparent(true)
                   // The page's card fills the window and rounds its corners by the kit's large radius.
                   .corner_radius(kTrayMenuCornerRadius)
                   .decorations(false)
                   .always_on_top(true)
                   .skip_taskbar(true)
                   .focused(false)
                   // A dead page is found by the heartbeat check and the window rebuilt.
                   .reload_after_crash(false)
                   .build();
  if (!built) return fail(built.error());
  return ok();
}

void show_tray_menu(std::optional<ScreenPoint> at) {
  VARNEL_INFO(kMenuTarget, "show_tray_menu invoked");
  const std::string label(kTrayMenuSpec.label);
  auto window = desktop::get_window(label);
  if (!window) {
    VARNEL_WARN(kMenuTarget, "tray-menu window `" + label + "` not found");
    // A menu whose earlier build or rebuild failed is built again here rather than staying gone for good.
    if (auto built = build_tray_menu_window(kTrayMenuSpec); !built) {
      VARNEL_ERROR(kMenuTarget, "tray-menu window recreate failed: " + built.error());
      return;
    }
    window = desktop::get_window(label);
    if (!window) return;
  }
  place_tray_menu(*window, kTrayMenuSpec.width, kTrayMenuSpec.height, at);
  const auto shown_ms = now_ms();
  const auto generation = g_generation.load(std::memory_order_acquire);
  if (auto evaluated = window->eval(std::string(kTrayFitScript)); !evaluated) {
    VARNEL_WARN(kMenuTarget, "tray-menu fit eval dispatch failed: " + evaluated.error());
  }
  start_heartbeat_check(shown_ms, generation);
}

void hide_tray_menu() {
  auto window = desktop::get_window(std::string(kTrayMenuSpec.label));
  if (!window) return;
  menu_geometry(*window).top_left.reset();
  (void)window->hide();
  (void)window->set_position(desktop::LogicalPosition{-32000, -32000});
}

Result<void> resize_tray_menu(std::string_view label, double width, double height) {
  // Counts as the page's heartbeat even when what follows fails.
  g_heartbeat.store(now_ms(), std::memory_order_release);
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
    return fail("invalid tray menu size");
  }
  auto window = desktop::get_window(std::string(label));
  if (!window) return fail("window not found: " + std::string(label));
  auto scale = window->scale_factor();
  if (!scale) return fail(scale.error());
  auto& asked = menu_geometry(*window);
  double h0 = 0;
  if (asked.size) {
    h0 = asked.size->height * *scale;
  } else {
    auto size = window->inner_size();
    if (!size) return fail(size.error());
    h0 = static_cast<double>(size->height);
  }
  WindowPosition top_left;
  if (asked.top_left) {
    top_left = *asked.top_left;
  } else {
    auto position = window->outer_position();
    if (!position) return fail(position.error());
    top_left = {position->x, position->y};
  }
  if (auto resized = window->set_size(desktop::LogicalSize{width, height}); !resized) return fail(resized.error());
  asked.size = desktop::LogicalSize{width, height};
  if (auto top = tray_menu_resized_top(top_left.y, h0, height, *scale)) {
    if (window->set_position(desktop::PhysicalPosition{top_left.x, *top}))
      asked.top_left = WindowPosition{top_left.x, *top};
  }
  return ok();
}

void tray_command(std::string_view action) {
  VARNEL_INFO(kCommandsTarget, "tray menu command", kit::field("action", action));
  if (action == "quit") {
    desktop::quit(0);
  } else if (action == "hide") {
    hide_tray_menu();
  } else if (action == "snip" || action == "pin" || action == "toggle-pins" || action == "toggle-click-through" ||
             action == "preferences") {
    hide_tray_menu();
    dispatch(action);
  } else {
    VARNEL_WARN(kCommandsTarget, "unknown tray menu action", kit::field("action", action));
  }
}

std::uint64_t tray_menu_heartbeat() { return g_heartbeat.load(std::memory_order_acquire); }

WindowPosition tray_menu_position(ScreenPoint cursor, const std::optional<MonitorGeometry>& monitor,
                                  std::uint32_t window_width, std::uint32_t window_height) {
  double x = cursor.x;
  double y = cursor.y;
  if (monitor) {
    const double right = static_cast<double>(monitor->x) + monitor->width;
    const double bottom = static_cast<double>(monitor->y) + monitor->height;
    if (cursor.x + window_width > right) x = right - window_width - 4;
    if (cursor.y + window_height > bottom - 48 * monitor->scale) y = cursor.y - window_height - 8;
  }
  return {truncate_to_i32(x), truncate_to_i32(y)};
}

std::optional<std::int32_t> tray_menu_resized_top(std::int32_t y0, double h0, double height, double scale) {
  const double delta = h0 - height * scale;
  if (!(std::fabs(delta) > 0.5)) return std::nullopt;
  return truncate_to_i32(static_cast<double>(y0) + delta);
}

bool tray_menu_stale(std::uint64_t heartbeat_ms, std::uint64_t shown_ms, std::uint64_t generation_now,
                     std::uint64_t generation_at_show) {
  return heartbeat_ms < shown_ms && generation_now == generation_at_show;
}

std::vector<std::uint8_t> tray_icon_artwork(int size) {
  if (auto rgba = desktop::render_svg_rgba(std::string_view(app_icon_svg, app_icon_svg_size), size)) {
    return std::move(*rgba);
  }
  // No SVG loader: a plain blue square, so the tray still has something to show and click.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 0x3D;
    rgba[i + 1] = 0x7E;
    rgba[i + 2] = 0xFF;
    rgba[i + 3] = 0xFF;
  }
  return rgba;
}

}  // namespace varnel
