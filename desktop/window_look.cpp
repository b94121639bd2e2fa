#include "desktop/window_look.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "desktop/glib_ptr.h"
#include "desktop/window_calls.h"
#include "desktop/window_shape.h"

namespace desktop::detail {
namespace {

void apply_functions(WindowImpl& w) {
  GdkWindow* gdk = gdk_of(w);
  if (gdk == nullptr) return;
  const auto& o = w.options;
  if (o.resizable && o.minimizable && o.maximizable) return;
  int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  if (o.resizable) functions |= GDK_FUNC_RESIZE;
  if (o.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (o.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

bool composited(const WindowImpl& w) { return gdk_screen_is_composited(gtk_widget_get_screen(w.window)) != FALSE; }

void apply_transparency(WindowImpl& w) {
  if (!w.options.transparent) return;
  GdkScreen* screen = gtk_widget_get_screen(w.window);
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  // Without a compositing manager an ARGB window shows garbage; the window then stays opaque (and is shaped).
  if (visual != nullptr && composited(w)) {
    gtk_widget_set_visual(w.window, visual);
    gtk_widget_set_app_paintable(w.window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
    w.rgba = true;
  }
}

// A transparent window drawn opaque would show its page's background in the corners of a rounded card: its
// bounding shape cuts them away. The shape follows the window's size and goes when the window is see-through.
void apply_shape(WindowImpl& w) {
  GdkWindow* gdk = gdk_of(w);
  if (gdk == nullptr || !w.options.transparent || w.options.corner_radius <= 0) return;
  if (w.rgba && composited(w)) {
    if (w.shape_width != 0) gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
    w.shape_width = 0;
    w.shape_height = 0;
    return;
  }
  const int width = gtk_widget_get_allocated_width(w.window);
  const int height = gtk_widget_get_allocated_height(w.window);
  if (width <= 1 || height <= 1 || (width == w.shape_width && height == w.shape_height)) return;
  const std::unique_ptr<cairo_region_t, GRelease<cairo_region_destroy>> region(cairo_region_create());
  for (const ShapeRect& r : rounded_rect_shape(width, height, w.options.corner_radius)) {
    const cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
    cairo_region_union_rectangle(region.get(), &rect);
  }
  gdk_window_shape_combine_region(gdk, region.get(), 0, 0);
  w.shape_width = width;
  w.shape_height = height;
}

void on_composited_changed(GdkScreen*, gpointer) {
  for (auto& [id, w] : runtime().windows) {
    apply_shape(*w);
    apply_visible_region(*w);
  }
}

void resize_inner(WindowImpl& w, int width, int height) {
  if (!w.options.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
  gtk_window_resize(GTK_WINDOW(w.window), width, height);
}

// xcompmgr gives a see-through (ARGB) window no shadow, but it learns what kind a window is only when the window is
// mapped, while a configure that comes before the map (a window manager sizing the frame it is about to map does
// so) has it make the shadow already, and it keeps that shadow as long as the window keeps its size: the window
// then darkens all it covers, now and then. A size change after the map has it judge again; so a window that must
// cast no shadow is made one pixel shorter after each map and given its height back once that size came. The
// window is let be resized meanwhile: a fixed-size one keeps the window manager from changing its size at all.
gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  if (!w->options.no_shadow || !w->rgba || !composited(*w) || w->shadow_nudge_height != 0) return FALSE;
  const int width = gtk_widget_get_allocated_width(w->window);
  const int height = gtk_widget_get_allocated_height(w->window);
  if (width <= 1 || height <= 1) return FALSE;
  w->shadow_nudge_height = height;
  w->shadow_repaint_height = 0;
  gtk_window_set_resizable(GTK_WINDOW(w->window), TRUE);
  resize_inner(*w, width, height - 1);
  return FALSE;
}

void end_shadow_nudge(WindowImpl& w, int width) {
  resize_inner(w, width, std::exchange(w.shadow_nudge_height, 0));
  gtk_window_set_resizable(GTK_WINDOW(w.window), w.options.resizable ? TRUE : FALSE);
}

// Dropping the shadow is not enough: xcompmgr paints again only what it was told changed, which for a window it
// judged see-through is the window's own rectangle, so a shadow it painted beyond the window before the nudge (a
// busy compositor paints the map and the configure before it together) stays on the screen. A configure of any
// window it follows has it paint that window's rectangle anew: the probe, never mapped, is stretched over the screen
// and back. Its configures reach the compositor after the window's shorter size, which the window manager gave
// before it took the request for the full height back, so the screen is painted without the shadow.
void repaint_screen(WindowImpl& w) {
  if (!w.repaint_probe) return;
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(w.window));
  gdk_window_move_resize(w.repaint_probe.get(), 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  gdk_window_move_resize(w.repaint_probe.get(), -1, -1, 1, 1);
}

gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  if (w->shadow_nudge_height != 0 && event->height == w->shadow_nudge_height - 1) {
    w->shadow_repaint_height = w->shadow_nudge_height;
    end_shadow_nudge(*w, event->width);
  } else if (w->shadow_repaint_height != 0 && event->height == w->shadow_repaint_height) {
    w->shadow_repaint_height = 0;
    repaint_screen(*w);
  }
  return FALSE;
}

// A window hidden before the shorter size came gets its height back at once; its next map nudges it again. Once
// resized, GTK no longer asks for the window's place when it is shown again, and the window manager would place
// it anew: the place is asked again.
gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  if (w->shadow_nudge_height != 0) end_shadow_nudge(*w, gtk_widget_get_allocated_width(w->window));
  w->shadow_repaint_height = 0;
  if (const auto& p = w->options.position) {
    gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(p->x), static_cast<int>(p->y));
  }
  return FALSE;
}

// Made with the window, long before it is stretched: the compositor has to know a window to follow its configures.
void make_repaint_probe(WindowImpl& w) {
  GdkWindowAttr attributes{};
  attributes.x = -1;
  attributes.y = -1;
  attributes.width = 1;
  attributes.height = 1;
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.window_type = GDK_WINDOW_TEMP;
  w.repaint_probe.reset(
      gdk_window_new(gdk_screen_get_root_window(gtk_widget_get_screen(w.window)), &attributes, GDK_WA_X | GDK_WA_Y));
}

void follow_compositing(GdkScreen* screen) {
  static GdkScreen* followed = nullptr;
  if (followed == screen) return;
  followed = screen;
  g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), nullptr);
}

// The backdrop goes under the page: the window paints it itself (no theme background) and the view is clear until
// its page paints, so what shows before that frame is the picture, never an empty window.
gboolean on_draw_backdrop(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  // A held page's window is shown on its X background alone, which the server paints; see page_held.
  if (w->page_held) return TRUE;
  if (!w->backdrop || !gtk_cairo_should_draw_window(cr, gtk_widget_get_window(widget))) return FALSE;
  const Backdrop& b = *w->options.backdrop;
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (width != b.width || height != b.height) {
    cairo_scale(cr, static_cast<double>(width) / b.width, static_cast<double>(height) / b.height);
  }
  cairo_set_source_surface(cr, w->backdrop.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
  cairo_paint(cr);
  cairo_restore(cr);
  if (b.dim > 0) {
    cairo_set_source_rgba(cr, 0, 0, 0, std::min(b.dim, 1.0));
    cairo_paint(cr);
  }
  return FALSE;
}

void apply_backdrop(WindowImpl& w) {
  const auto& b = w.options.backdrop;
  if (!b || !b->pixels || b->width <= 0 || b->height <= 0) return;
  const int stride = b->width * 4;
  if (cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, b->width) != stride ||
      b->pixels->size() < static_cast<std::size_t>(stride) * static_cast<std::size_t>(b->height)) {
    return;
  }
  // cairo only reads the pixels; the shared buffer outlives the surface (both go with the window record).
  w.backdrop.reset(cairo_image_surface_create_for_data(const_cast<unsigned char*>(b->pixels->data()),
                                                       CAIRO_FORMAT_RGB24, b->width, b->height, stride));
  gtk_widget_set_app_paintable(w.window, TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(w.view, &clear);
  g_signal_connect(w.window, "draw", G_CALLBACK(on_draw_backdrop), &w);
}

void on_realize(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  apply_functions(*w);
  apply_shape(*w);
  apply_visible_region(*w);
}

void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) { apply_shape(*static_cast<WindowImpl*>(data)); }

}  // namespace

void dress_window(WindowImpl& w) {
  apply_transparency(w);
  apply_backdrop(w);
  follow_compositing(gtk_widget_get_screen(w.window));
}

void follow_window_look(WindowImpl& w) {
  g_signal_connect(w.window, "realize", G_CALLBACK(on_realize), &w);
  g_signal_connect_after(w.window, "size-allocate", G_CALLBACK(on_size_allocate), &w);
  if (w.options.no_shadow) {
    make_repaint_probe(w);
    g_signal_connect(w.window, "map-event", G_CALLBACK(on_map_event), &w);
    g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure_event), &w);
    g_signal_connect(w.window, "unmap-event", G_CALLBACK(on_unmap_event), &w);
  }
}

}  // namespace desktop::detail
