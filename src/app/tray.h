#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "src/base/window_labels.h"

namespace varnel {

// The tray-menu window's fixed description; the set-up hook builds the window from it.
struct TrayMenuSpec {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  double width = 0;   // logical units
  double height = 0;  // logical units
};

inline constexpr TrayMenuSpec kTrayMenuSpec{kTrayMenuLabel, "/tray-menu/index.html", "tray-menu", 292, 314};
inline constexpr std::string_view kTrayIconId = "main-tray";
inline constexpr std::string_view kTrayFitScript = "window.__vqTrayFit && window.__vqTrayFit();";

// Builds the tray icon "main-tray" (256x256 artwork, tooltip "Varnel"): a left click dispatches "snip", a right click
// shows the tray menu, a middle click dispatches "pin", once per physical click. A desktop without a tray host still
// gets the icon (it appears when a host starts) and a warning in the log. Idempotent: a second call keeps the icon
// that exists. Fails only when the icon cannot be built. Main thread only.
Status create_tray_icon();

// Removes the tray icon (tests, orderly exit). Main thread only.
void remove_tray_icon();

// Builds the hidden, transparent, undecorated, always-on-top tray-menu window from spec. Main thread only.
Status build_tray_menu_window(const TrayMenuSpec& spec);

// A point on the X screen in physical pixels.
struct ScreenPoint {
  double x = 0;
  double y = 0;
};

// Places the tray menu at the pointer (or at `at`, physical pixels, when the tray host named a position), shows
// and focuses it, asks the page for its size and starts the 3 s heartbeat check, after which a page that has not
// answered has its window destroyed and built again at the pointer. An absent window is built again first. Main
// thread only.
void show_tray_menu(std::optional<ScreenPoint> at = std::nullopt);

// Hides the tray-menu window and moves it to (-32000, -32000); does nothing without the window. Main thread only.
void hide_tray_menu();

// The page's size report and heartbeat: stamps the heartbeat, sizes the calling window `label` to width x height
// logical units and keeps its bottom edge. Sizes that are not finite or not positive are refused (after the
// heartbeat). Main thread only.
Status resize_tray_menu(std::string_view label, double width, double height);

// The page command tray_command: "quit", "hide", or hide then dispatch for the five actions; anything else is
// logged as "unknown tray menu action". Main thread only.
void tray_command(std::string_view action);

// Wall-clock milliseconds of the latest resize_tray_menu.
std::uint64_t tray_menu_heartbeat();

// ---- Pure logic, display-independent ----

struct MonitorGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1;
};

struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

// Where the tray menu's top-left corner goes (physical pixels) for a cursor, the monitor the window is on (none:
// no adjustment) and the window's physical size: pulled left off the right edge, opened above the cursor near the
// bottom edge.
WindowPosition tray_menu_position(ScreenPoint cursor, const std::optional<MonitorGeometry>& monitor,
                                  std::uint32_t window_width, std::uint32_t window_height);

// The new top edge (physical pixels) after resizing a window at top y0 from physical height h0 to `height`
// logical units at `scale`, keeping the bottom edge; none when the move is under half a pixel.
std::optional<std::int32_t> tray_menu_resized_top(std::int32_t y0, double h0, double height, double scale);

// Whether a heartbeat check finds the web view stale: no heartbeat since the show, and no rebuild since.
bool tray_menu_stale(std::uint64_t heartbeat_ms, std::uint64_t shown_ms, std::uint64_t generation_now,
                     std::uint64_t generation_at_show);

// The tray icon's artwork: the icon's SVG drawn at size x size RGBA pixels (a blue screen with a selected picture
// and the selection's white corner marks, on transparent). Needs GDK's SVG loader.
std::vector<std::uint8_t> tray_icon_artwork(int size);

}  // namespace varnel
