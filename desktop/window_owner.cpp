#include "desktop/window_owner.h"

#include <memory>
#include <vector>

#include "desktop/glib_ptr.h"
#include "desktop/internal.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <unistd.h>
// Xlib's own Status macro would stand for the result type below.
#undef Status

namespace desktop {
namespace {

struct XFreeDeleter {
  void operator()(unsigned char* p) const {
    if (p != nullptr) XFree(p);
  }
};
using XBytes = std::unique_ptr<unsigned char, XFreeDeleter>;

// A CARDINAL or WINDOW list property of `window` (format 32), empty when it is absent.
std::vector<unsigned long> property_list(Display* display, ::Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  const Atom atom = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, atom, 0, 1L << 16, False, type, &actual, &format, &count, &after, &raw) !=
      Success) {
    return {};
  }
  const XBytes data(raw);
  if (actual != type || format != 32 || data == nullptr) return {};
  const auto* values = reinterpret_cast<const unsigned long*>(data.get());
  return {values, values + count};
}

// Whether the client window `window` lies over (x, y) of the root window and is shown.
bool covers(Display* display, ::Window root, ::Window window, int x, int y) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return false;
  int left = 0;
  int top = 0;
  ::Window child = None;
  if (XTranslateCoordinates(display, window, root, 0, 0, &left, &top, &child) == 0) return false;
  return x >= left && x < left + attributes.width && y >= top && y < top + attributes.height;
}

}  // namespace

varnel::Status keep_above_window_at(const Window& window, int x, int y) {
  const std::shared_ptr<detail::WindowImpl> w = detail::find_window(window.id());
  if (!w || w->destroyed) return varnel::fail("window not found: " + window.label());
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return varnel::fail("window not realised");
  GdkDisplay* gdk_display = gdk_window_get_display(gdk);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  const ::Window root = gdk_x11_window_get_xid(gdk_screen_get_root_window(gdk_window_get_screen(gdk)));
  // Back to front, as the window manager stacks its clients.
  const std::vector<unsigned long> clients = property_list(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  gdk_x11_display_error_trap_push(gdk_display);  // a client may go away meanwhile
  ::Window owner = None;
  for (auto it = clients.rbegin(); it != clients.rend() && owner == None; ++it) {
    const ::Window client = *it;
    const std::vector<unsigned long> pid = property_list(display, client, "_NET_WM_PID", XA_CARDINAL);
    // This program's own windows (the shade, the panel, its other windows) are not what it is kept above.
    if (!pid.empty() && pid.front() == static_cast<unsigned long>(getpid())) continue;
    if (covers(display, root, client, x, y)) owner = client;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  if (owner == None) return varnel::ok();
  const GObjectPtr<GdkWindow> foreign(gdk_x11_window_foreign_new_for_display(gdk_display, owner));
  if (!foreign) return varnel::ok();  // gone meanwhile
  gdk_window_set_transient_for(gdk, foreign.get());
  return varnel::ok();
}

}  // namespace desktop
