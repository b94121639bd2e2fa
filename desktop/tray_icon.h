#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"

namespace desktop {

enum class TrayButton { Left, Right, Middle };

// One click on the icon: the button, and where the tray host says it happened (screen pixels) when it says so.
struct TrayClick {
  TrayButton button = TrayButton::Left;
  std::optional<int> x;
  std::optional<int> y;
};

// Which kind of host shows the icon.
enum class TrayHost {
  StatusNotifier,  // a StatusNotifierWatcher on the session bus took the item
  XEmbed,          // an XEmbed system tray (GtkStatusIcon)
  NoHost,          // neither runs now; the icon is shown when an XEmbed tray appears
};

struct TrayIconOptions {
  std::string id;                  // e.g. "main-tray"; part of the item's bus name and its Id property
  std::string title;               // the item's title and tooltip
  int size = 0;                    // the artwork is size x size
  std::vector<std::uint8_t> rgba;  // size * size * 4 bytes, straight alpha
  // The artwork as a square SVG, when it has one: then each host gets it drawn at the sizes it shows (an XEmbed
  // tray at its icon size times the screen's scale, a StatusNotifierItem host the usual sizes to choose from).
  std::string svg;
};

// The square SVG drawn at size x size pixels as straight-alpha RGBA, or nullopt when it cannot be drawn. Main thread
// or any, once GDK's pixbuf loaders are there.
std::optional<std::vector<std::uint8_t>> render_svg_rgba(std::string_view svg, int size);

// A tray icon: a StatusNotifierItem on the session bus where a StatusNotifierWatcher runs (Activate = left,
// ContextMenu = right, SecondaryActivate = middle), a GtkStatusIcon otherwise. Each physical click is reported once.
// Main thread only; GTK must be initialised.
class TrayIcon {
 public:
  using ClickHandler = std::function<void(const TrayClick&)>;

  static varnel::Result<std::unique_ptr<TrayIcon>> create(TrayIconOptions options, ClickHandler on_click);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  TrayHost host() const;
  // The item's bus name when it is exported as a StatusNotifierItem.
  std::optional<std::string> bus_name() const;

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace desktop
