#include "desktop/window.h"

#include <memory>
#include <utility>

#include <gdk/gdkx.h>
// Xlib defines Status as a macro, which collides with varnel::Status.
#undef Status

#include "desktop/glib_ptr.h"
#include "desktop/window_calls.h"

namespace desktop {
namespace {

using detail::command;
using detail::gdk_of;
using detail::query;

void eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(varnel::Result<std::string>)>> done(
      static_cast<std::function<void(varnel::Result<std::string>)>*>(data));
  GError* raw_error = nullptr;
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  if (!value) {
    const GErrorPtr error(raw_error);
    std::string message = error ? error->message : "script failed";
    (*done)(varnel::fail(message));
    return;
  }
  const GCharPtr json(jsc_value_to_json(value.get(), 0));
  std::string text = json ? json.get() : "null";
  value.reset();  // done with the page's value before the answer is handed on
  (*done)(std::move(text));
}

// The time an activation asks the window manager for. Every activation answers a user's action (a hotkey, the
// tray, the command line) that reached us outside GTK's event loop, so GTK's last user time is stale or none, and
// a window manager that prevents focus stealing (openbox) refuses a request without a time newer than the focused
// window's last input. The X server's current time is that; it is also stamped on the window as its user time.
guint32 activation_time(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return GDK_CURRENT_TIME;
  const guint32 now = gdk_x11_get_server_time(gdk_window);
  gdk_x11_window_set_user_time(gdk_window, now);
  return now;
}

}  // namespace

void sync_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr) gdk_display_sync(display);
}

varnel::Status Window::show() const {
  return command(*this, [](detail::WindowImpl& w) {
    gtk_widget_show(w.window);
    return varnel::ok();
  });
}

varnel::Status Window::hide() const {
  return command(*this, [](detail::WindowImpl& w) {
    gtk_widget_hide(w.window);
    return varnel::ok();
  });
}

varnel::Status Window::set_focus() const {
  return command(*this, [](detail::WindowImpl& w) {
    gtk_window_present_with_time(GTK_WINDOW(w.window), activation_time(w.window));
    return varnel::ok();
  });
}

varnel::Status Window::hold_keyboard_until_focused() const {
  return command(*this, [](detail::WindowImpl& w) {
    detail::hold_keyboard_until_focused(w);
    return varnel::ok();
  });
}

varnel::Status Window::minimize() const {
  return command(*this, [](detail::WindowImpl& w) {
    gtk_window_iconify(GTK_WINDOW(w.window));
    return varnel::ok();
  });
}

varnel::Status Window::unminimize() const {
  return command(*this, [](detail::WindowImpl& w) {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return varnel::ok();
  });
}

varnel::Status Window::toggle_maximize() const {
  return command(*this, [](detail::WindowImpl& w) {
    if (gtk_window_is_maximized(GTK_WINDOW(w.window))) {
      gtk_window_unmaximize(GTK_WINDOW(w.window));
    } else {
      gtk_window_maximize(GTK_WINDOW(w.window));
    }
    return varnel::ok();
  });
}

varnel::Status Window::set_ignore_cursor_events(bool ignore) const {
  return command(*this, [ignore](detail::WindowImpl& w) {
    GdkWindow* gdk = gdk_of(w);
    if (gdk == nullptr) return varnel::Status(varnel::fail("window not realised"));
    // An empty X input shape lets every pointer event through to the windows below; none restores it.
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    return varnel::ok();
  });
}

varnel::Status Window::start_dragging() const {
  return command(*this, [](detail::WindowImpl& w) {
    double x = w.press_x_root;
    double y = w.press_y_root;
    guint32 time = w.press_time;
    if (time == 0) {
      GdkDisplay* display = gtk_widget_get_display(w.window);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int px = 0;
      int py = 0;
      gdk_device_get_position(pointer, nullptr, &px, &py);
      x = px;
      y = py;
    }
    // The window manager takes the pointer: the page never sees these buttons let go.
    detail::buttons_go_elsewhere();
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), GDK_BUTTON_PRIMARY, static_cast<int>(x), static_cast<int>(y),
                               time != 0 ? time : GDK_CURRENT_TIME);
    return varnel::ok();
  });
}

varnel::Status Window::close() const {
  return command(*this, [](detail::WindowImpl& w) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    GdkWindow* gdk = gdk_of(w);
    event->any.window = gdk != nullptr ? GDK_WINDOW(g_object_ref(gdk)) : nullptr;
    event->any.send_event = TRUE;
    gboolean handled = FALSE;
    {
      // Keeps the widget alive through handlers that may destroy it.
      const GObjectPtr<GtkWidget> widget(GTK_WIDGET(g_object_ref(w.window)));
      g_signal_emit_by_name(widget.get(), "delete-event", event, &handled);
      if (!handled) gtk_widget_destroy(widget.get());
    }
    gdk_event_free(event);
    return varnel::ok();
  });
}

varnel::Status Window::destroy() const {
  return command(*this, [](detail::WindowImpl& w) {
    gtk_widget_destroy(w.window);
    return varnel::ok();
  });
}

varnel::Status Window::eval(std::string script) const {
  return command(*this, [script = std::move(script)](detail::WindowImpl& w) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return varnel::ok();
  });
}

varnel::Status Window::eval_with_result(std::string script,
                                        std::function<void(varnel::Result<std::string>)> done) const {
  return command(*this, [script = std::move(script), done = std::move(done)](detail::WindowImpl& w) {
    auto* callback = new std::function<void(varnel::Result<std::string>)>(done);
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, eval_finished, callback);
    return varnel::ok();
  });
}

varnel::Result<bool> Window::is_maximized() const {
  return query<bool>(*this, [](detail::WindowImpl& w) {
    return varnel::Result<bool>(gtk_window_is_maximized(GTK_WINDOW(w.window)) != 0);
  });
}

varnel::Result<bool> Window::is_minimized() const {
  return query<bool>(*this, [](detail::WindowImpl& w) {
    GdkWindow* gdk = gdk_of(w);
    return varnel::Result<bool>(gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  });
}

varnel::Result<bool> Window::is_focused() const {
  return query<bool>(*this, [](detail::WindowImpl& w) {
    return varnel::Result<bool>(gtk_window_is_active(GTK_WINDOW(w.window)) != 0);
  });
}

varnel::Result<bool> Window::is_visible() const {
  return query<bool>(*this,
                     [](detail::WindowImpl& w) { return varnel::Result<bool>(gtk_widget_get_visible(w.window) != 0); });
}

varnel::Result<unsigned long> Window::x11_window() const {
  return query<unsigned long>(*this, [](detail::WindowImpl& w) -> varnel::Result<unsigned long> {
    GdkWindow* gdk = gdk_of(w);
    if (gdk == nullptr) return 0UL;
    // Sent on, so that another connection may use the id at once.
    gdk_display_flush(gdk_window_get_display(gdk));
    return static_cast<unsigned long>(gdk_x11_window_get_xid(gdk));
  });
}

}  // namespace desktop
