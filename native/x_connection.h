#pragma once

// Small RAII helpers over an XCB connection of the shim's own. XCB is used rather than Xlib so that a window
// that vanishes between two requests gives an error reply to the caller instead of reaching a process-wide
// Xlib error handler (which, in a GTK process, belongs to GDK).

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace varnel::native {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// A reply or error allocated by XCB; freed with free().
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// One connection to the X server named by DISPLAY, with its first screen. Use from one thread at a time.
class XConnection {
 public:
  // Connects; valid() tells whether it worked.
  XConnection();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  bool valid() const { return m_conn != nullptr && m_screen != nullptr; }
  xcb_connection_t* get() const { return m_conn; }
  const xcb_screen_t& screen() const { return *m_screen; }
  xcb_window_t root() const { return m_screen->root; }

  // The atom of a name; XCB_ATOM_NONE when the server does not know it (it is not created).
  xcb_atom_t atom(std::string_view name) const;
  // The atoms of several names in one round trip, in the same order.
  std::vector<xcb_atom_t> atoms(std::initializer_list<std::string_view> names) const;

  // The 32-bit items of a property of the given type (XCB_ATOM_ANY for any); empty when absent or on error.
  std::vector<std::uint32_t> property32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const;

  // The raw bytes of an 8-bit property of any type; none when absent or on error.
  std::optional<std::vector<std::uint8_t>> property8(xcb_window_t window, xcb_atom_t property) const;

  // Pixels per point as GDK sees it: GDK_SCALE when set, else the XSETTINGS value
  // "Gdk/WindowScalingFactor", else 1.
  int gdk_scale() const;

 private:
  xcb_connection_t* m_conn = nullptr;
  const xcb_screen_t* m_screen = nullptr;
  int m_screen_number = 0;
};

// The body of a C entry point that needs the display: `body(connection)` on a fresh connection, or 0 when the
// display cannot be reached or anything throws (nothing may cross the C boundary).
template <class Body>
std::int32_t on_fresh_connection(Body&& body) noexcept {
  try {
    XConnection x;
    if (!x.valid()) return 0;
    return body(x);
  } catch (...) {
    return 0;
  }
}

}  // namespace varnel::native
