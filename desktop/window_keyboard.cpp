// Holding the keyboard for a newly shown window until the window manager has focused it.
//
// The grab itself moves the focus as GTK sees it (a FocusIn of mode NotifyGrab), so whether the focus has really
// come is asked of the server (XGetInputFocus), not of GTK. The grab lasts only until then: under a grab GTK no
// longer follows focus changes, and the user moving to another program must still be seen.
#include <gdk/gdkx.h>
// Xlib defines Status as a macro, which collides with varnel::Status.
#undef Status

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/internal.h"
#include "desktop/main_thread.h"
#include "desktop/window.h"

namespace desktop::detail {
namespace {

constexpr guint kFocusCheckMs = 20;
constexpr guint kHoldBoundSeconds = 5;

// The window holding the X input focus and its ancestors below the root, innermost first; empty when no window
// holds it (None, PointerRoot).
std::vector<::Window> x_focus_chain(GdkDisplay* display, ::Window* read = nullptr) {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  ::Window focus = None;
  int revert = 0;
  std::vector<::Window> chain;
  gdk_x11_display_error_trap_push(display);  // a window on the way up may be destroyed meanwhile
  XGetInputFocus(xdisplay, &focus, &revert);
  if (read != nullptr) *read = focus;
  while (focus != None && focus != PointerRoot) {
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(xdisplay, focus, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    if (focus == root) break;
    chain.push_back(focus);
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return chain;
}

// The X focus is on the window or inside it.
bool has_x_focus(WindowImpl& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (gdk == nullptr) return false;
  const std::vector<::Window> chain = x_focus_chain(gdk_window_get_display(gdk));
  return std::find(chain.begin(), chain.end(), GDK_WINDOW_XID(gdk)) != chain.end();
}

KeyboardHolder holder_on_main_thread() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return {};
  for (const ::Window xid : x_focus_chain(display)) {
    // Known to GDK: a window of this process.
    GdkWindow* gdk = gdk_x11_window_lookup_for_display(display, xid);
    if (gdk == nullptr) continue;
    GdkWindow* toplevel = gdk_window_get_toplevel(gdk);
    for (const auto& [id, w] : runtime().windows) {
      if (!w->destroyed && w->window != nullptr && gtk_widget_get_window(w->window) == toplevel) {
        return {KeyboardHolder::Kind::Window, w->label};
      }
    }
    return {KeyboardHolder::Kind::Other, {}};
  }
  return {};
}

void disconnect(WindowImpl& w, gulong& handler) {
  // The window's destroy handler may have disconnected it already.
  if (handler != 0 && g_signal_handler_is_connected(w.window, handler)) g_signal_handler_disconnect(w.window, handler);
  handler = 0;
}

void remove_source(guint& source) {
  if (source != 0) g_source_remove(source);
  source = 0;
}

gboolean on_focus_check(gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  if (!has_x_focus(*w)) return G_SOURCE_CONTINUE;
  w->keyboard_hold_poll = 0;
  end_keyboard_hold(*w);
  return G_SOURCE_REMOVE;
}

gboolean on_bound(gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  w->keyboard_hold_bound = 0;
  end_keyboard_hold(*w);
  return G_SOURCE_REMOVE;
}

void grab_keyboard(WindowImpl& w);

gboolean on_grab_again(gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  w->keyboard_hold_poll = 0;
  grab_keyboard(*w);
  return G_SOURCE_REMOVE;
}

void grab_keyboard(WindowImpl& w) {
  disconnect(w, w.keyboard_hold_map);
  if (has_x_focus(w)) {
    end_keyboard_hold(w);
    return;
  }
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  // Owner events: keys bound for the program's other windows still reach them.
  const GdkGrabStatus status =
      gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr);
  if (status == GDK_GRAB_NOT_VIEWABLE || status == GDK_GRAB_ALREADY_GRABBED) {
    // Shown, but not yet on the screen: the window manager maps its frame in its own time (late on a busy machine),
    // and the window can be grabbed for only then. Or the keyboard is still taken by the key that started it all
    // (a global hotkey's grab lasts until that key is let go, which a busy machine delivers late). Tried again
    // until it can, within the hold's bound.
    w.keyboard_hold_poll = g_timeout_add(kFocusCheckMs, on_grab_again, &w);
    return;
  }
  if (status != GDK_GRAB_SUCCESS) {
    // Another client holds the keyboard: the keys go where the focus is, as without the hold.
    g_warning("holding the keyboard for window %s failed (grab status %d)", w.label.c_str(), static_cast<int>(status));
    end_keyboard_hold(w);
    return;
  }
  w.keyboard_grabbed = true;
  g_message("holding the keyboard for window %s until it has the focus", w.label.c_str());
  w.keyboard_hold_poll = g_timeout_add(kFocusCheckMs, on_focus_check, &w);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  grab_keyboard(*static_cast<WindowImpl*>(data));
  return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  end_keyboard_hold(*static_cast<WindowImpl*>(data));
  return FALSE;
}

}  // namespace

void hold_keyboard_until_focused(WindowImpl& w) {
  // Shown again while held (its page came): the hold goes on; let go and taken anew, a key could slip between.
  if (w.keyboard_hold_bound != 0) return;
  if (w.destroyed || !gtk_widget_get_visible(w.window)) return;
  w.keyboard_hold_unmap = g_signal_connect(w.window, "unmap-event", G_CALLBACK(on_unmap), &w);
  w.keyboard_hold_bound = g_timeout_add_seconds(kHoldBoundSeconds, on_bound, &w);
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (gdk != nullptr && gdk_window_is_viewable(gdk)) {
    grab_keyboard(w);
  } else {
    // Only a viewable window can be grabbed for: the window manager maps it in its own time.
    w.keyboard_hold_map = g_signal_connect(w.window, "map-event", G_CALLBACK(on_map), &w);
  }
}

void end_keyboard_hold(WindowImpl& w) {
  if (w.keyboard_grabbed) {
    w.keyboard_grabbed = false;
    if (GdkWindow* gdk = gtk_widget_get_window(w.window)) {
      gdk_seat_ungrab(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    }
  }
  disconnect(w, w.keyboard_hold_map);
  disconnect(w, w.keyboard_hold_unmap);
  remove_source(w.keyboard_hold_poll);
  remove_source(w.keyboard_hold_bound);
}

}  // namespace desktop::detail

namespace desktop {

std::string x_focus_text() {
  return post_and_wait([]() -> std::string {
           GdkDisplay* display = gdk_display_get_default();
           if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return "unknown";
           ::Window read = None;
           (void)detail::x_focus_chain(display, &read);
           if (read == None) return "none";
           if (read == PointerRoot) return "pointer-root";
           char read_id[32];
           std::snprintf(read_id, sizeof read_id, "%#lx", static_cast<unsigned long>(read));
           return read_id;
         })
      .value_or("unknown");
}

KeyboardHolder keyboard_holder() {
  return post_and_wait([] { return detail::holder_on_main_thread(); }).value_or(KeyboardHolder{});
}

}  // namespace desktop
