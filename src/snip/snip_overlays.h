#pragma once
// The session's overlay windows: built on the main thread, shown over their X backgrounds (made on the snip thread
// in memory readied while the displays are read), the scroll HUD prewarmed behind them, and the window a dialog of
// the session belongs to.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/window_background.h"
#include "src/capture/display_geometry.h"
#include "src/snip/snip_services.h"

namespace varnel {

// What the main thread needs to build one overlay window.
struct OverlaySpec {
  std::int64_t display_id = 0;
  Rect bounds;
  double scale = 1.0;
  bool has_cursor = false;
  // The frozen pixels as read (BGRX), shown under the page so the window is never blank; null: none.
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::int64_t pixels_width = 0;
  std::int64_t pixels_height = 0;
  // The dimmed pixels as an X pixmap, made on the snip thread while the window is built; null: none could be made.
  std::shared_future<std::shared_ptr<native::PreparedBackground>> x_background;
};

// The overlay page dims the frozen screen by half until a selection exists; its backdrop looks the same.
inline constexpr double kOverlayDim = 0.5;

// Builds the session's overlay windows (hidden) on the main thread and registers their reveals; then prewarms the
// scroll HUD. Windows built after the session ended are destroyed at once. Main thread.
void create_overlays(const std::shared_ptr<SnipStateHolder>& holder, const std::vector<OverlaySpec>& specs);

// The window a dialog opened during a session belongs to: the scroll HUD while a scrolling capture runs, else
// the overlay holding the keyboard (the one that had it last when none does). Main thread.
std::optional<std::string> session_dialog_owner();

// An X background's memory being readied for a display of the given size.
struct ReservedBackground {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::future<std::unique_ptr<native::PreparedBackground>> memory;
};

// Readies, each on a thread of its own, the memory of an X background for every display.
std::vector<ReservedBackground> reserve_backgrounds(const std::vector<DisplayInfo>& displays);

// The readied memory for a frame of this size, taken out of `reserved`; null when there is none.
std::shared_ptr<native::PreparedBackground> take_reserved(std::vector<ReservedBackground>& reserved, std::int64_t width,
                                                          std::int64_t height);

// The X backgrounds to make, each with the overlay whose frozen pixels it is made from.
using PendingBackgrounds =
    std::vector<std::pair<std::promise<std::shared_ptr<native::PreparedBackground>>, OverlaySpec*>>;

// Makes each pending X background from its overlay's dimmed pixels, in readied memory of its size when there is
// some, and gives it to its promise (null when none could be made). Snip thread.
void make_x_backgrounds(std::vector<ReservedBackground>& reserved, PendingBackgrounds& backgrounds);

}  // namespace varnel
