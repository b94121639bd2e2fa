#pragma once

// Which top-level windows the shim lists: a pure decision over facts read from the X server.

#include <cstdint>
#include <optional>

namespace varnel::native {

// What is known of one top-level window (its frame when a window manager reparented it).
struct WindowFacts {
  bool viewable = false;                 // mapped, with all its ancestors
  bool input_only = false;               // an InputOnly window has no pixels
  bool override_redirect = false;        // menus, tooltips, our own popups: not managed windows
  bool desktop_or_dock = false;          // _NET_WM_WINDOW_TYPE desktop or dock
  bool hidden = false;                   // _NET_WM_STATE_HIDDEN or iconic
  std::optional<std::uint32_t> opacity;  // _NET_WM_WINDOW_OPACITY of the client or its frame
  std::optional<std::uint32_t> pid;      // _NET_WM_PID
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// True when the window belongs in the window list of a process whose id is `own_pid`.
bool window_listed(const WindowFacts& window, std::uint32_t own_pid);

}  // namespace varnel::native
