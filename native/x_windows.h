#pragma once

// The top-level windows of the screen, front to back, as the window list and the element query see them.

#include "native/x_connection.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace varnel::native {

struct ListedWindow {
  xcb_window_t client = XCB_WINDOW_NONE;  // the application's window
  std::int32_t x = 0;                     // its frame (or itself without a window manager), root pixels
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::optional<std::uint32_t> pid;
};

// The windows that pass window_listed() for this process, front to back. The stacking order comes from
// _NET_CLIENT_LIST_STACKING when a window manager keeps it, else from the root window's children.
std::vector<ListedWindow> listed_windows(const XConnection& x);

}  // namespace varnel::native
