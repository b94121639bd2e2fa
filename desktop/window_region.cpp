/*
 * Cuts a window's X bounding shape and X input shape out of lists of rectangles. Both setters work
 * at once on the main thread; from another thread they check that the window exists, then post a
 * task that looks it up again by id. The visible rectangles stay in the window record, so the
 * shape can be cut again later, while input steps are applied once and not kept.
 */
#include "desktop/window_region.h"

#include <memory>

#include <gtk/gtk.h>

#include "desktop/internal.h"
#include "desktop/main_thread.h"

namespace desktop {

namespace {

struct RegionFree {
  void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};

// Before the window is realised this does nothing, but set_region has stored the list by then, so
// a later apply_visible_region can still cut it.
void apply_region(detail::WindowImpl& w, const std::vector<ShapeRect>& rects) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (gdk == nullptr) return;
  if (w.rgba && gdk_screen_is_composited(gtk_widget_get_screen(w.window)) != FALSE) {
    gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  const std::unique_ptr<cairo_region_t, RegionFree> region(cairo_region_create());
  for (const ShapeRect& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    const cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
    cairo_region_union_rectangle(region.get(), &rect);
  }
  gdk_window_shape_combine_region(gdk, region.get(), 0, 0);
}

void set_region(detail::WindowImpl& w, std::vector<ShapeRect> rects) {
  w.visible_region = std::move(rects);
  apply_region(w, *w.visible_region);
}

void set_input(detail::WindowImpl& w, const std::optional<std::vector<InputStep>>& steps) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (gdk == nullptr) return;
  // No list and an empty list differ: the first lifts the shape, the second leaves an empty region
  // that takes no press.
  if (!steps) {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  const std::unique_ptr<cairo_region_t, RegionFree> region(cairo_region_create());
  // Order counts: taking 100 x 100 at (0, 0) and then cutting 20 x 20 at (10, 10) leaves a hole,
  // while the reverse order leaves the full square.
  for (const InputStep& step : *steps) {
    const ShapeRect& r = step.rect;
    if (r.width <= 0 || r.height <= 0) continue;
    const cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
    if (step.take) {
      cairo_region_union_rectangle(region.get(), &rect);
    } else {
      cairo_region_subtract_rectangle(region.get(), &rect);
    }
  }
  gdk_window_input_shape_combine_region(gdk, region.get(), 0, 0);
}

}  // namespace

void detail::apply_visible_region(detail::WindowImpl& window) {
  if (window.visible_region) apply_region(window, *window.visible_region);
}

varnel::Status set_window_visible_region(const Window& window, std::vector<ShapeRect> rects) {
  if (is_main_thread()) {
    auto impl = detail::find_window(window.id());
    if (!impl) return varnel::fail("window not found: " + window.label());
    set_region(*impl, std::move(rects));
    return varnel::ok();
  }
  if (!window.exists()) return varnel::fail("window not found: " + window.label());
  // The window may go before the task runs, so the task carries its id; it then does nothing,
  // although ok was already answered.
  const bool posted = post([id = window.id(), rects = std::move(rects)]() mutable {
    if (auto impl = detail::find_window(id)) set_region(*impl, std::move(rects));
  });
  if (!posted) return varnel::fail("the event loop is not running");
  return varnel::ok();
}

varnel::Status set_window_input_region(const Window& window, std::optional<std::vector<InputStep>> steps) {
  if (is_main_thread()) {
    auto impl = detail::find_window(window.id());
    if (!impl) return varnel::fail("window not found: " + window.label());
    set_input(*impl, steps);
    return varnel::ok();
  }
  if (!window.exists()) return varnel::fail("window not found: " + window.label());
  const bool posted = post([id = window.id(), steps = std::move(steps)] {
    if (auto impl = detail::find_window(id)) set_input(*impl, steps);
  });
  if (!posted) return varnel::fail("the event loop is not running");
  return varnel::ok();
}

}  // namespace desktop
