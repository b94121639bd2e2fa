/*
 * Looks the window up by id, builds a region of everything but the hole and hands it to GDK as the
 * window's shape.
 */
#include "desktop/window_hole.h"

#include <memory>

#include "desktop/internal.h"

namespace desktop {

varnel::Status set_window_hole(const Window& window, ShapeRect hole) {
  const std::shared_ptr<detail::WindowImpl> w = detail::find_window(window.id());
  if (!w || w->destroyed) return varnel::fail("window not found: " + window.label());
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (gdk == nullptr) return varnel::fail("window not realised");
  if (hole.width <= 0 || hole.height <= 0) {
    // A null region takes the shape off altogether; one side of zero or less is enough, whatever x
    // and y hold.
    gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
    return varnel::ok();
  }
  // The whole window (larger than any window can be) minus the hole.
  const cairo_rectangle_int_t all{-32768, -32768, 65535, 65535};
  const cairo_rectangle_int_t cut{hole.x, hole.y, hole.width, hole.height};
  const std::unique_ptr<cairo_region_t, void (*)(cairo_region_t*)> region(cairo_region_create_rectangle(&all),
                                                                          &cairo_region_destroy);
  cairo_region_subtract_rectangle(region.get(), &cut);
  // Replaces the shape set before: each call starts from the full rectangle, so holes do not add
  // up.
  gdk_window_shape_combine_region(gdk, region.get(), 0, 0);
  return varnel::ok();
}

}  // namespace desktop
