// A window's place and size, in logical and physical pixels.
#include <algorithm>

#include "desktop/window_calls.h"

namespace desktop {

using detail::command;
using detail::gdk_of;
using detail::query;
using detail::scale_of;

// GTK counts in logical pixels, so only the fraction is dropped: 10.9 becomes 10. Called off the
// main thread, success means that the move was posted, not that it was done.
varnel::Status Window::set_position(LogicalPosition p) const {
  return command(*this, [p](detail::WindowImpl& w) {
    gtk_window_move(GTK_WINDOW(w.window), static_cast<int>(p.x), static_cast<int>(p.y));
    return varnel::ok();
  });
}

// GTK wants logical pixels, so the position is divided by the scale in whole numbers: at scale 2,
// 301 becomes 150.
varnel::Status Window::set_position(PhysicalPosition p) const {
  return command(*this, [p](detail::WindowImpl& w) {
    int s = scale_of(w);
    gtk_window_move(GTK_WINDOW(w.window), p.x / s, p.y / s);
    return varnel::ok();
  });
}

// GTK needs sizes of at least 1, so a width of 0.5, cut to 0, is raised to 1.
varnel::Status Window::set_size(LogicalSize size) const {
  return command(*this, [size](detail::WindowImpl& w) {
    int width = std::max(1, static_cast<int>(size.width));
    int height = std::max(1, static_cast<int>(size.height));
    // A window that cannot be resized follows its child's requested size, so resizing the window
    // alone would have no effect.
    if (!w.options.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
    return varnel::ok();
  });
}

varnel::Status Window::set_size(PhysicalSize size) const {
  return command(*this, [size](detail::WindowImpl& w) {
    int s = scale_of(w);
    // The floor applies after the division: at scale 2, a width of 1 gives 0 and then 1.
    int width = std::max(1, static_cast<int>(size.width) / s);
    int height = std::max(1, static_cast<int>(size.height) / s);
    if (!w.options.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
    return varnel::ok();
  });
}

varnel::Result<double> Window::scale_factor() const {
  return query<double>(*this,
                       [](detail::WindowImpl& w) { return varnel::Result<double>(static_cast<double>(scale_of(w))); });
}

// The corner of the frame, window manager's decorations included. GDK answers in logical pixels,
// hence the multiplication: at scale 2, x = 100 gives 200. Fails while the window has no GDK
// window.
varnel::Result<PhysicalPosition> Window::outer_position() const {
  return query<PhysicalPosition>(*this, [](detail::WindowImpl& w) -> varnel::Result<PhysicalPosition> {
    GdkWindow* gdk = gdk_of(w);
    if (gdk == nullptr) return varnel::fail("window not realised");
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    int s = scale_of(w);
    return PhysicalPosition{frame.x * s, frame.y * s};
  });
}

// The corner of the content, inside any frame the window manager draws.
varnel::Result<PhysicalPosition> Window::inner_position() const {
  return query<PhysicalPosition>(*this, [](detail::WindowImpl& w) -> varnel::Result<PhysicalPosition> {
    GdkWindow* gdk = gdk_of(w);
    if (gdk == nullptr) return varnel::fail("window not realised");
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    int s = scale_of(w);
    return PhysicalPosition{x * s, y * s};
  });
}

varnel::Result<PhysicalSize> Window::outer_size() const {
  return query<PhysicalSize>(*this, [](detail::WindowImpl& w) -> varnel::Result<PhysicalSize> {
    GdkWindow* gdk = gdk_of(w);
    int s = scale_of(w);
    if (gdk == nullptr) return varnel::fail("window not realised");
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalSize{static_cast<std::uint32_t>(frame.width * s), static_cast<std::uint32_t>(frame.height * s)};
  });
}

// Asks GTK for the size without decorations; this needs no GDK window, so it does not fail on an
// unrealised window as outer_size does.
varnel::Result<PhysicalSize> Window::inner_size() const {
  return query<PhysicalSize>(*this, [](detail::WindowImpl& w) -> varnel::Result<PhysicalSize> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    int s = scale_of(w);
    return PhysicalSize{static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
  });
}

}  // namespace desktop
