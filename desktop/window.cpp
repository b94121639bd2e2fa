#include "desktop/window.h"

#include <atomic>
#include <algorithm>
#include <mutex>
#include <utility>

#include <gdk/gdkx.h>
// Xlib defines Status as a macro, which collides with varnel::Status.
#undef Status

#include "desktop/glib_ptr.h"
#include "desktop/internal.h"
#include "desktop/main_thread.h"
#include "desktop/window_shape.h"

namespace desktop {
namespace {

// Label -> id of the live windows, readable from any thread without the main thread.
std::mutex g_registry_mutex;
std::vector<std::pair<std::string, std::uint64_t>> g_registry;
std::atomic<std::uint64_t> g_next_id{1};

void registry_add(const std::string& label, std::uint64_t id) {
  std::lock_guard lock(g_registry_mutex);
  g_registry.emplace_back(label, id);
}

void registry_remove(std::uint64_t id) {
  std::lock_guard lock(g_registry_mutex);
  std::erase_if(g_registry, [id](const auto& e) { return e.second == id; });
}

varnel::Unexpected<std::string> window_not_found(const std::string& label) {
  return varnel::fail("window not found: " + label);
}

template <class F>
varnel::Status command(const Window& w, F f) {
  if (is_main_thread()) {
    auto impl = detail::find_window(w.id());
    if (!impl) return window_not_found(w.label());
    return f(*impl);
  }
  if (!w.exists()) return window_not_found(w.label());
  bool posted = post([id = w.id(), f]() mutable {
    if (auto impl = detail::find_window(id)) (void)f(*impl);
  });
  if (!posted) return varnel::fail("the event loop is not running");
  return varnel::ok();
}

template <class T, class F>
varnel::Result<T> query(const Window& w, F f) {
  auto answer = post_and_wait([id = w.id(), label = w.label(), f]() -> varnel::Result<T> {
    auto impl = detail::find_window(id);
    if (!impl) return window_not_found(label);
    return f(*impl);
  });
  if (!answer) return varnel::fail("the event loop is not running");
  return std::move(*answer);
}

int scale_of(const detail::WindowImpl& w) { return gtk_widget_get_scale_factor(w.window); }

GdkWindow* gdk_of(const detail::WindowImpl& w) { return gtk_widget_get_window(w.window); }

void apply_functions(detail::WindowImpl& w) {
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

bool composited(const detail::WindowImpl& w) {
  return gdk_screen_is_composited(gtk_widget_get_screen(w.window)) != FALSE;
}

void apply_transparency(detail::WindowImpl& w) {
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
void apply_shape(detail::WindowImpl& w) {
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
  for (auto& [id, w] : detail::runtime().windows) {
    apply_shape(*w);
    detail::apply_visible_region(*w);
  }
}

void resize_inner(detail::WindowImpl& w, int width, int height) {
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
  auto* w = static_cast<detail::WindowImpl*>(data);
  if (!w->options.no_shadow || !w->rgba || !composited(*w) || w->shadow_nudge_height != 0) return FALSE;
  const int width = gtk_widget_get_allocated_width(w->window);
  const int height = gtk_widget_get_allocated_height(w->window);
  if (width <= 1 || height <= 1) return FALSE;
  w->shadow_nudge_height = height;
  gtk_window_set_resizable(GTK_WINDOW(w->window), TRUE);
  resize_inner(*w, width, height - 1);
  return FALSE;
}

void end_shadow_nudge(detail::WindowImpl& w, int width) {
  resize_inner(w, width, std::exchange(w.shadow_nudge_height, 0));
  gtk_window_set_resizable(GTK_WINDOW(w.window), w.options.resizable ? TRUE : FALSE);
}

gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<detail::WindowImpl*>(data);
  if (w->shadow_nudge_height != 0 && event->height == w->shadow_nudge_height - 1) end_shadow_nudge(*w, event->width);
  return FALSE;
}

// A window hidden before the shorter size came gets its height back at once; its next map nudges it again. Once
// resized, GTK no longer asks for the window's place when it is shown again, and the window manager would place
// it anew: the place is asked again.
gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<detail::WindowImpl*>(data);
  if (w->shadow_nudge_height != 0) end_shadow_nudge(*w, gtk_widget_get_allocated_width(w->window));
  if (const auto& p = w->options.position) {
    gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(p->x), static_cast<int>(p->y));
  }
  return FALSE;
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
  auto* w = static_cast<detail::WindowImpl*>(data);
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

void apply_backdrop(detail::WindowImpl& w) {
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

// Input that reaches a window whose page is held (an overlay showing its backdrop while its page boots) waits for
// the page instead of being lost: an Escape pressed at once still cancels, and a drag begun at once still selects.
// A run of motions keeps only its last, so a long drag takes few places; a page that never boots gathers no more
// than a bounded number.
gboolean on_input_while_held(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* w = static_cast<detail::WindowImpl*>(data);
  const GdkEventType type = gdk_event_get_event_type(event);
  if (!w->page_held) {
    // The rest of a drag begun while held: the pointer's grab keeps it on the window, not on the view.
    if (w->held_buttons == 0 || gdk_event_get_window(event) != gtk_widget_get_window(w->window)) return FALSE;
    if (type != GDK_MOTION_NOTIFY && type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE) return FALSE;
    if (type == GDK_BUTTON_PRESS) ++w->held_buttons;
    if (type == GDK_BUTTON_RELEASE) --w->held_buttons;
    detail::hand_held_event(*w, event);
    return TRUE;
  }
  if (type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE && type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE &&
      type != GDK_MOTION_NOTIFY) {
    return FALSE;  // double and triple clicks come as presses of their own too
  }
  if (type == GDK_MOTION_NOTIFY && !w->held_input.empty() &&
      gdk_event_get_event_type(w->held_input.back().get()) == GDK_MOTION_NOTIFY) {
    w->held_input.back().reset(gdk_event_copy(event));
    return TRUE;
  }
  constexpr std::size_t kMostHeldEvents = 256;
  if (w->held_input.size() + w->keys_behind.size() >= kMostHeldEvents) return TRUE;
  const bool key = type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE;
  // A key typed after a click the window manager still holds goes behind that click (see buttons_ahead).
  if (key && w->buttons_ahead > 0) {
    w->keys_behind.emplace_back(gdk_event_copy(event));
    return TRUE;
  }
  w->held_input.emplace_back(gdk_event_copy(event));
  if (type == GDK_BUTTON_PRESS) ++w->held_buttons;
  if (type == GDK_BUTTON_RELEASE && w->held_buttons > 0) --w->held_buttons;
  if ((type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) && w->buttons_ahead > 0) {
    guint button = 0;
    if (gdk_event_get_button(event, &button) && button >= 1 && button <= 3 && --w->buttons_ahead == 0) {
      detail::buttons_ahead_came(*w);
    }
  }
  return TRUE;
}

// A held page says when its document's scripts have run, so that held input is handed over only to a document
// that listens (see release_page). The window comes by its id: the content manager can outlive the record.
constexpr const char* kListensChannel = "varnelPageListens";
constexpr const char* kListensScript =
    "addEventListener('DOMContentLoaded', () => {"
    "  try { window.webkit.messageHandlers.varnelPageListens.postMessage(0); } catch (_) {}"
    "}, { once: true });";

void on_page_listens(WebKitUserContentManager*, gpointer, gpointer data) {
  auto w = detail::find_window(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)));
  if (!w || w->destroyed) return;
  w->document_listens = true;
  if (w->release_wanted) detail::release_held_page(*w);
}

void hear_page_listens(WebKitUserContentManager* content, std::uint64_t id) {
  WebKitUserScript* script = webkit_user_script_new(kListensScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-received::") + kListensChannel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_page_listens),
                   reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)));
  webkit_user_content_manager_register_script_message_handler(content, kListensChannel);
}

void on_realize(GtkWidget*, gpointer data) {
  auto* w = static_cast<detail::WindowImpl*>(data);
  apply_functions(*w);
  apply_shape(*w);
  detail::apply_visible_region(*w);
}

void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
  apply_shape(*static_cast<detail::WindowImpl*>(data));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<detail::WindowImpl*>(data);
  std::string label = w->label;
  std::uint64_t id = w->id;
  detail::dispatch_window_event(label, WindowEventKind::CloseRequested);
  auto impl = detail::find_window(id);
  if (!impl) return TRUE;  // the hook destroyed it already
  switch (impl->options.close_behavior) {
    case CloseBehavior::Destroy:
      return FALSE;
    case CloseBehavior::Hide:
      gtk_widget_hide(impl->window);
      return TRUE;
    case CloseBehavior::Ignore:
      return TRUE;
  }
  return TRUE;
}

// cairo uploads images to the X server through shared-memory pools of its own, one list per X connection, sized
// eight times the upload that made them: a full-screen 4K window leaves a 256 MiB segment with tens of MiB
// resident. cairo gives a pool back only when it finds it wholly free at one of its clean-ups, which run when a
// shared image is made or dropped; while windows keep drawing, each new upload lands in that pool first, so it
// stays for the rest of the process. A while after windows go, making and dropping one small shared image (after
// a round trip, so no upload is still in flight) runs that clean-up at a moment nothing else uses the pool.
// Pools that still hold a live image are left alone by cairo; nothing of cairo's memory is touched here.
// The next full-screen paint then touches fresh pages again (about 30 ms at 4K), so the wait keeps the pool
// through a run of captures and gives it back once the program rests.
constexpr guint kUploadPoolTrimDelayMs = 10000;
guint g_upload_pool_trim = 0;

gboolean trim_upload_pools(gpointer) {
  g_upload_pool_trim = 0;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return G_SOURCE_REMOVE;
  gdk_display_sync(display);
  // 16 x 16 x 4 bytes: large enough for cairo to place it in shared memory, too small for a shared pixmap.
  const std::unique_ptr<cairo_surface_t, GRelease<cairo_surface_destroy>> probe(
      gdk_window_create_similar_image_surface(gdk_get_default_root_window(), CAIRO_FORMAT_ARGB32, 16, 16, 1));
  return G_SOURCE_REMOVE;
}

// Restarts the wait on every destroyed window, so a session closing several windows trims once, after the last.
void schedule_upload_pool_trim() {
  if (g_upload_pool_trim != 0) g_source_remove(g_upload_pool_trim);
  g_upload_pool_trim = g_timeout_add(kUploadPoolTrimDelayMs, trim_upload_pools, nullptr);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<detail::WindowImpl*>(data);
  if (w->destroyed) return;
  w->destroyed = true;
  // The view can outlive this record (pending script results hold it): no handler may see the record again.
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  std::uint64_t id = w->id;
  std::string label = w->label;
  registry_remove(id);
  detail::forget_liveness(id);
  if (w->buttons_ahead_timer != 0) g_source_remove(w->buttons_ahead_timer);
  w->buttons_ahead_timer = 0;
  detail::end_keyboard_hold(*w);
  // Keeps the record alive until this handler ends; signal handlers hold only raw pointers.
  auto keep = detail::find_window(id);
  detail::runtime().windows.erase(id);
  schedule_upload_pool_trim();
  detail::dispatch_window_event(label, WindowEventKind::Destroyed);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  detail::dispatch_window_event(static_cast<detail::WindowImpl*>(data)->label, WindowEventKind::FocusGained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  detail::dispatch_window_event(static_cast<detail::WindowImpl*>(data)->label, WindowEventKind::FocusLost);
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<detail::WindowImpl*>(data);
  if (event->button == GDK_BUTTON_PRIMARY) {
    w->press_x_root = event->x_root;
    w->press_y_root = event->y_root;
    w->press_time = event->time;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<detail::WindowImpl*>(data);
  if (event == WEBKIT_LOAD_STARTED) detail::bridge_page_started(*w);
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->document_listens = false;
    detail::bridge_page_committed(*w);
  }
  if (!w->options.on_page_load) return;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  auto handler = w->options.on_page_load;  // a copy: the handler may destroy the window
  handler(Window(w->label, w->id), event == WEBKIT_LOAD_STARTED ? PageLoadPhase::Started : PageLoadPhase::Finished);
}

// Navigation stays inside the packaged origin; new windows are never opened by pages.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!detail::is_packaged_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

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

namespace detail {

std::shared_ptr<WindowImpl> find_window(std::uint64_t id) {
  auto& windows = runtime().windows;
  auto it = windows.find(id);
  return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowImpl> find_window_by_label(const std::string& label) {
  for (auto& [id, w] : runtime().windows) {
    if (w->label == label) return w;
  }
  return nullptr;
}

varnel::Result<Window> create_window(const WindowOptions& o) {
  if (o.label.empty()) return varnel::fail("a window needs a label");
  if (o.url.empty() || o.url.front() != '/') return varnel::fail("a window's page must be an absolute path: " + o.url);
  if (find_window_by_label(o.label)) return varnel::fail("a window labelled " + o.label + " already exists");
  Runtime& rt = runtime();
  if (rt.web_context == nullptr) return varnel::fail("the application is not running");

  auto impl = std::make_shared<WindowImpl>();
  impl->id = g_next_id.fetch_add(1);
  impl->label = o.label;
  impl->options = o;
  WindowImpl* w = impl.get();

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(o.size.width), static_cast<int>(o.size.height));
  gtk_window_set_resizable(win, o.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(win, o.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(win, o.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(win, o.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(win, o.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(win, (o.focusable && o.focused) ? TRUE : FALSE);
  if (o.position) gtk_window_move(win, static_cast<int>(o.position->x), static_cast<int>(o.position->y));

  const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  for (const auto& script : o.init_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);
  }
  if (o.page_held) hear_page_listens(content.get(), impl->id);
  w->view = new_web_view(content.get(), nullptr, o.share_web_process);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (g_getenv("VARNEL_DEVTOOLS") != nullptr) webkit_settings_set_enable_developer_extras(settings, TRUE);

  apply_transparency(*w);
  apply_backdrop(*w);
  follow_compositing(gtk_widget_get_screen(w->window));
  // A window that cannot be resized takes its child's requested size, so the view asks for the inner size.
  if (!o.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(o.size.width), static_cast<int>(o.size.height));
  } else if (o.min_size) {
    gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(o.min_size->width),
                                static_cast<int>(o.min_size->height));
  }
  // A held page's view is allocated as ever, so the page lays itself out at its size, but not mapped: WebKit
  // neither draws it nor shows the page as visible to itself, as in a window not yet shown. It sits in a box,
  // which (unlike the window itself) leaves a child that is not child-visible unmapped.
  w->page_held = o.page_held;
  if (w->page_held) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
    gtk_widget_set_child_visible(GTK_WIDGET(w->view), FALSE);
    gtk_widget_show(box);
    gtk_container_add(GTK_CONTAINER(w->window), box);
  } else {
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  }

  g_signal_connect(w->window, "realize", G_CALLBACK(on_realize), w);
  if (w->page_held) {
    // Drawn straight to the window while held, where it draws nothing: no 4K buffer for GTK to fill and copy
    // (the server would take a good part of a second to make one), and nothing over the X background.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(w->window, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // The view is not mapped, so the pointer's input comes to the window itself, which must ask for it.
    gtk_widget_add_events(w->window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
                               "motion-notify-event"}) {
      g_signal_connect(w->window, signal, G_CALLBACK(on_input_while_held), w);
    }
  }
  g_signal_connect_after(w->window, "size-allocate", G_CALLBACK(on_size_allocate), w);
  if (o.no_shadow) {
    g_signal_connect(w->window, "map-event", G_CALLBACK(on_map_event), w);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure_event), w);
    g_signal_connect(w->window, "unmap-event", G_CALLBACK(on_unmap_event), w);
  }
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), w);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);

  rt.windows.emplace(impl->id, impl);
  registry_add(impl->label, impl->id);
  attach_bridge(*w);
  attach_key_hold(*w);
  attach_taken_keys(*w);
  watch_liveness(*w);

  gtk_widget_show(GTK_WIDGET(w->view));
  gtk_widget_realize(w->window);
  std::string uri = page_url(rt.setup.context.page_scheme, o.url);
  webkit_web_view_load_uri(w->view, uri.c_str());
  if (o.visible) {
    gtk_widget_show(w->window);
    if (o.focused && o.focusable) gtk_window_present(win);
  }
  return Window(impl->label, impl->id);
}

void replace_web_view(WindowImpl& w) {
  GObjectPtr<WebKitWebView> old(WEBKIT_WEB_VIEW(g_object_ref(w.view)));
  const GObjectPtr<WebKitUserContentManager> content(
      WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(old.get()))));
  const char* current = webkit_web_view_get_uri(old.get());
  const std::string uri = current != nullptr && is_packaged_uri(current)
                              ? current
                              : page_url(runtime().setup.context.page_scheme, w.options.url);
  int width = -1;
  int height = -1;
  gtk_widget_get_size_request(GTK_WIDGET(old.get()), &width, &height);
  GdkRGBA background{};
  webkit_web_view_get_background_color(old.get(), &background);
  const bool had_focus = gtk_widget_has_focus(GTK_WIDGET(old.get())) != FALSE;

  g_signal_handlers_disconnect_by_data(old.get(), &w);
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(old.get()));  // the window, or a held page's box
  gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(old.get()));
  // The same settings object, so whatever was set on the old view holds for the new one.
  w.view = new_web_view(content.get(), webkit_web_view_get_settings(old.get()), w.options.share_web_process);
  webkit_web_view_set_background_color(w.view, &background);
  gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
  if (GTK_IS_BOX(parent)) {
    gtk_box_pack_start(GTK_BOX(parent), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  } else {
    gtk_container_add(GTK_CONTAINER(parent), GTK_WIDGET(w.view));
  }
  if (w.page_held) gtk_widget_set_child_visible(GTK_WIDGET(w.view), FALSE);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  attach_bridge(w);
  attach_key_hold(w);
  watch_liveness(w);
  gtk_widget_show(GTK_WIDGET(w.view));
  if (had_focus) gtk_widget_grab_focus(GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, uri.c_str());
}

namespace {

// A click the server reported may never come (a window manager's binding can keep it): its keys wait no longer.
constexpr guint kButtonsAheadPatienceMs = 1000;

gboolean on_buttons_ahead_lost(gpointer data) {
  auto w = find_window(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)));
  if (!w || w->destroyed) return G_SOURCE_REMOVE;
  w->buttons_ahead_timer = 0;
  g_message("a click the server reported never reached a held page; the keys after it go on");
  w->buttons_ahead = 0;
  buttons_ahead_came(*w);
  return G_SOURCE_REMOVE;
}

}  // namespace

void note_button_ahead(WindowImpl& w) {
  if (!w.page_held) return;
  ++w.buttons_ahead;
  if (w.buttons_ahead_timer != 0) g_source_remove(w.buttons_ahead_timer);
  w.buttons_ahead_timer = g_timeout_add(kButtonsAheadPatienceMs, on_buttons_ahead_lost,
                                        reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(w.id)));
}

void buttons_ahead_came(WindowImpl& w) {
  if (w.buttons_ahead_timer != 0) g_source_remove(w.buttons_ahead_timer);
  w.buttons_ahead_timer = 0;
  for (auto& key : w.keys_behind) w.held_input.push_back(std::move(key));
  w.keys_behind.clear();
  if (w.release_wanted && w.document_listens) release_held_page(w);
}

void release_held_page(WindowImpl& w) {
  if (!w.page_held) return;
  // The page takes its input once every click before the keys has come, so that they reach it in order.
  if (w.buttons_ahead > 0) {
    w.release_wanted = true;
    return;
  }
  w.page_held = false;
  w.release_wanted = false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(w.window, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_set_child_visible(GTK_WIDGET(w.view), TRUE);
  // The window picked its focus widget when it was shown, while the view could take none.
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
  // The view fills the window from its corner, so the pointer's positions hold for it as they are. Every event
  // takes one way, in the order it came: a key must not overtake the presses handed over before it.
  auto input = std::move(w.held_input);
  w.held_input.clear();
  for (const auto& event : input) hand_held_event(w, event.get());
}

}  // namespace detail

bool Window::exists() const {
  std::lock_guard lock(g_registry_mutex);
  for (const auto& [label, id] : g_registry) {
    if (id == m_id) return true;
  }
  return false;
}

std::optional<Window> get_window(const std::string& label) {
  std::lock_guard lock(g_registry_mutex);
  for (const auto& [l, id] : g_registry) {
    if (l == label) return Window(l, id);
  }
  return std::nullopt;
}

void sync_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr) gdk_display_sync(display);
}

std::vector<std::string> window_labels() {
  std::lock_guard lock(g_registry_mutex);
  std::vector<std::string> out;
  for (const auto& [l, id] : g_registry) out.push_back(l);
  return out;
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

varnel::Status Window::release_page() const {
  return command(*this, [](detail::WindowImpl& w) {
    if (!w.page_held) return varnel::ok();
    // Until the document listens, the view would show nothing and drop the input handed to it.
    if (!w.document_listens) {
      w.release_wanted = true;
      return varnel::ok();
    }
    detail::release_held_page(w);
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

varnel::Status Window::set_position(LogicalPosition p) const {
  return command(*this, [p](detail::WindowImpl& w) {
    gtk_window_move(GTK_WINDOW(w.window), static_cast<int>(p.x), static_cast<int>(p.y));
    return varnel::ok();
  });
}

varnel::Status Window::set_position(PhysicalPosition p) const {
  return command(*this, [p](detail::WindowImpl& w) {
    int s = scale_of(w);
    gtk_window_move(GTK_WINDOW(w.window), p.x / s, p.y / s);
    return varnel::ok();
  });
}

varnel::Status Window::set_size(LogicalSize size) const {
  return command(*this, [size](detail::WindowImpl& w) {
    int width = std::max(1, static_cast<int>(size.width));
    int height = std::max(1, static_cast<int>(size.height));
    if (!w.options.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
    return varnel::ok();
  });
}

varnel::Status Window::set_size(PhysicalSize size) const {
  return command(*this, [size](detail::WindowImpl& w) {
    int s = scale_of(w);
    int width = std::max(1, static_cast<int>(size.width) / s);
    int height = std::max(1, static_cast<int>(size.height) / s);
    if (!w.options.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
    return varnel::ok();
  });
}

varnel::Status Window::set_always_on_top(bool on_top) const {
  return command(*this, [on_top](detail::WindowImpl& w) {
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top ? TRUE : FALSE);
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

varnel::Result<double> Window::scale_factor() const {
  return query<double>(*this,
                       [](detail::WindowImpl& w) { return varnel::Result<double>(static_cast<double>(scale_of(w))); });
}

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

varnel::Result<PhysicalSize> Window::inner_size() const {
  return query<PhysicalSize>(*this, [](detail::WindowImpl& w) -> varnel::Result<PhysicalSize> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    int s = scale_of(w);
    return PhysicalSize{static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
  });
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

WindowBuilder::WindowBuilder(std::string label, std::string url) {
  m_options.label = std::move(label);
  m_options.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  m_options.title = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::position(double x, double y) {
  m_options.position = LogicalPosition{x, y};
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  m_options.size = {width, height};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  m_options.min_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::visible(bool v) {
  m_options.visible = v;
  return *this;
}
WindowBuilder& WindowBuilder::focused(bool v) {
  m_options.focused = v;
  return *this;
}
WindowBuilder& WindowBuilder::focusable(bool v) {
  m_options.focusable = v;
  return *this;
}
WindowBuilder& WindowBuilder::transparent(bool v) {
  m_options.transparent = v;
  return *this;
}
WindowBuilder& WindowBuilder::corner_radius(double r) {
  m_options.corner_radius = r;
  return *this;
}
WindowBuilder& WindowBuilder::no_shadow(bool v) {
  m_options.no_shadow = v;
  return *this;
}
WindowBuilder& WindowBuilder::decorations(bool v) {
  m_options.decorations = v;
  return *this;
}
WindowBuilder& WindowBuilder::always_on_top(bool v) {
  m_options.always_on_top = v;
  return *this;
}
WindowBuilder& WindowBuilder::skip_taskbar(bool v) {
  m_options.skip_taskbar = v;
  return *this;
}
WindowBuilder& WindowBuilder::resizable(bool v) {
  m_options.resizable = v;
  return *this;
}
WindowBuilder& WindowBuilder::minimizable(bool v) {
  m_options.minimizable = v;
  return *this;
}
WindowBuilder& WindowBuilder::maximizable(bool v) {
  m_options.maximizable = v;
  return *this;
}
WindowBuilder& WindowBuilder::close_behavior(CloseBehavior b) {
  m_options.close_behavior = b;
  return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
  m_options.init_scripts.push_back(std::move(script));
  return *this;
}
WindowBuilder& WindowBuilder::on_page_load(std::function<void(Window, PageLoadPhase)> handler) {
  m_options.on_page_load = std::move(handler);
  return *this;
}

WindowBuilder& WindowBuilder::page_held(bool held) {
  m_options.page_held = held;
  return *this;
}

WindowBuilder& WindowBuilder::backdrop(Backdrop backdrop) {
  m_options.backdrop = std::move(backdrop);
  return *this;
}

WindowBuilder& WindowBuilder::keys_after_clicks(bool wait) {
  m_options.keys_after_clicks = wait;
  return *this;
}

WindowBuilder& WindowBuilder::marks_taken_keys(bool mark) {
  m_options.marks_taken_keys = mark;
  return *this;
}

WindowBuilder& WindowBuilder::watch_liveness(bool watch) {
  m_options.watch_liveness = watch;
  return *this;
}

WindowBuilder& WindowBuilder::share_web_process(bool share) {
  m_options.share_web_process = share;
  return *this;
}

WindowBuilder& WindowBuilder::reload_after_crash(bool reload) {
  m_options.reload_after_crash = reload;
  return *this;
}

varnel::Result<Window> WindowBuilder::build() const {
  auto answer = post_and_wait([options = m_options]() { return detail::create_window(options); });
  if (!answer) return varnel::fail("the event loop is not running");
  return std::move(*answer);
}

}  // namespace desktop
