// Building a window: its GTK window and web view, the signals of its life (focus, close, destroy) and of its page
// (loads, navigation), and a new view in place of one whose web process ended.
#include <memory>
#include <string>

#include "desktop/glib_ptr.h"
#include "desktop/internal.h"
#include "desktop/window_held_page.h"
#include "desktop/window_look.h"
#include "desktop/window_registry.h"
#include "desktop/window_upload_pools.h"

namespace desktop::detail {
namespace {

// Tells the application of the close request first, then follows the close behavior. TRUE stops
// GTK from destroying the window, FALSE lets it go on.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  // Copied because the hook may destroy the window and with it the record; after the dispatch the
  // record is looked up again by id and w is not touched.
  std::string label = w->label;
  std::uint64_t id = w->id;
  dispatch_window_event(label, WindowEventKind::CloseRequested);
  auto impl = find_window(id);
  if (!impl) return TRUE;  // the hook destroyed it already
  switch (impl->options.close_behavior) {
    case CloseBehavior::Destroy:
      // GTK's default handling now destroys the window, which brings on_destroy.
      return FALSE;
    case CloseBehavior::Hide:
      gtk_widget_hide(impl->window);
      return TRUE;
    case CloseBehavior::Ignore:
      return TRUE;
  }
  return TRUE;
}

// Takes the window out of all bookkeeping, then reports its end. The id and label are copied
// early, since the record may be freed once this handler returns.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  // A second destroy signal must not remove the window or report it again. Callbacks that find the
  // window by id, such as on_page_listens, read this flag too.
  if (w->destroyed) return;
  w->destroyed = true;
  // The view can outlive this record (pending script results hold it): no handler may see the record again.
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  std::uint64_t id = w->id;
  std::string label = w->label;
  registry_remove(id);
  forget_liveness(id);
  // The field is non-zero only while the timer is pending: its callback clears it on firing, so an
  // ended source is not removed again.
  if (w->buttons_ahead_timer != 0) g_source_remove(w->buttons_ahead_timer);
  w->buttons_ahead_timer = 0;
  end_keyboard_hold(*w);
  // Keeps the record alive until this handler ends; signal handlers hold only raw pointers.
  auto keep = find_window(id);
  runtime().windows.erase(id);
  schedule_upload_pool_trim();
  // Sent last, when lookups by id and label no longer find the window, so a hook that builds a new
  // window under the same label passes create_window's check.
  dispatch_window_event(label, WindowEventKind::Destroyed);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  dispatch_window_event(static_cast<WindowImpl*>(data)->label, WindowEventKind::FocusGained);
  // FALSE lets GTK go on with its own focus handling.
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  dispatch_window_event(static_cast<WindowImpl*>(data)->label, WindowEventKind::FocusLost);
  return FALSE;
}

// Remembers where and when the primary button last went down, in coordinates of the screen and not
// of the view. FALSE passes the press on to the page.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  if (event->button == GDK_BUTTON_PRIMARY) {
    w->press_x_root = event->x_root;
    w->press_y_root = event->y_root;
    w->press_time = event->time;
  }
  return FALSE;
}

// Resets what is known of the page as a new document replaces the old one, and tells the
// application's handler of the start and the finish only.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    tell_held_page_step(*w, "its load started");
    bridge_page_started(*w);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    tell_held_page_step(*w, "its load committed");
    // These describe the previous document. Left set, document_listens would let release_page hand
    // held input to a document whose scripts have not run; steps_told starts again so that the new
    // document gets its own share of messages.
    w->document_listens = false;
    w->page_spoke = false;
    w->steps_told = 0;
    bridge_page_committed(*w);
  }
  if (event == WEBKIT_LOAD_FINISHED) tell_held_page_step(*w, "its load finished");
  if (!w->options.on_page_load) return;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  auto handler = w->options.on_page_load;  // a copy: the handler may destroy the window
  handler(Window(w->label, w->id), event == WEBKIT_LOAD_STARTED ? PageLoadPhase::Started : PageLoadPhase::Finished);
}

// Only notes the failure for a held page; FALSE leaves the error to WebKit's default handling.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  const std::string step = std::string("its load of ") + (uri != nullptr ? uri : "?") +
                           " failed: " + (error != nullptr ? error->message : "?");
  tell_held_page_step(*static_cast<WindowImpl*>(data), step.c_str());
  return FALSE;
}

// Navigation stays inside the packaged origin; new windows are never opened by pages.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Responses get WebKit's default decision; only where a page may go is decided here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // Ignoring the decision cancels the navigation, and TRUE says it has been dealt with. For a
  // packaged address FALSE leaves WebKit to go ahead.
  if (!is_packaged_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

std::shared_ptr<WindowImpl> find_window(std::uint64_t id) {
  auto& windows = runtime().windows;
  auto it = windows.find(id);
  return it == windows.end() ? nullptr : it->second;
}

// The first match is the only one, since create_window refuses a label in use.
std::shared_ptr<WindowImpl> find_window_by_label(const std::string& label) {
  for (auto& [id, w] : runtime().windows) {
    if (w->label == label) return w;
  }
  return nullptr;
}

// Every check comes before the first widget is made, so a refusal leaves nothing to undo. After
// that the order matters: signals are connected and the record registered before the page starts
// to load.
varnel::Result<Window> create_window(const WindowOptions& o) {
  if (o.label.empty()) return varnel::fail("a window needs a label");
  // "/index.html" passes; "index.html" and an empty string are refused.
  if (o.url.empty() || o.url.front() != '/') return varnel::fail("a window's page must be an absolute path: " + o.url);
  if (find_window_by_label(o.label)) return varnel::fail("a window labelled " + o.label + " already exists");
  Runtime& rt = runtime();
  if (rt.web_context == nullptr) return varnel::fail("the application is not running");

  auto impl = std::make_shared<WindowImpl>();
  impl->id = next_window_id();
  impl->label = o.label;
  impl->options = o;
  // Signal handlers get this raw pointer. The record is owned by the runtime's map, and on_destroy
  // disconnects the handlers before it drops the entry.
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

  // replace_web_view takes this same manager over from the old view, so the scripts and the
  // listener added here serve later views without being installed again.
  const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  for (const auto& script : o.init_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    // The manager holds its own reference, so ours is given up.
    webkit_user_script_unref(user_script);
  }
  if (o.page_held) hear_page_listens(content.get(), impl->id);
  w->view = new_web_view(content.get(), nullptr, o.share_web_process);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const std::string& devtools = rt.setup.context.devtools_variable;
  // The variable only has to exist; even an empty value turns the developer tools on.
  if (!devtools.empty() && g_getenv(devtools.c_str()) != nullptr) {
    webkit_settings_set_enable_developer_extras(settings, TRUE);
  }

  dress_window(*w);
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

  follow_window_look(*w);
  if (w->page_held) hold_page_input(*w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), w);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);

  // From here find_window knows the id. Callbacks that carry only the id, such as on_page_listens,
  // would otherwise find nothing and drop their message.
  rt.windows.emplace(impl->id, impl);
  registry_add(impl->label, impl->id);
  attach_bridge(*w);
  attach_key_hold(*w);
  attach_taken_keys(*w);
  watch_liveness(*w);

  gtk_widget_show(GTK_WIDGET(w->view));
  // Creates the GDK window even if the window stays hidden, so that queries such as outer_position
  // can answer before it is first shown.
  gtk_widget_realize(w->window);
  std::string uri = page_url(rt.setup.context.page_scheme, o.url);
  webkit_web_view_load_uri(w->view, uri.c_str());
  if (o.visible) {
    gtk_widget_show(w->window);
    if (o.focused && o.focusable) gtk_window_present(win);
  }
  return Window(impl->label, impl->id);
}

// Puts a fresh view in the place of the old one and loads the page again. The window, its record
// and its id stay, so Window handles remain valid and the window's own signals need no new
// connection.
void replace_web_view(WindowImpl& w) {
  // The parent gives up its reference when the view is removed below, yet the old view's settings
  // are still read after that.
  GObjectPtr<WebKitWebView> old(WEBKIT_WEB_VIEW(g_object_ref(w.view)));
  const GObjectPtr<WebKitUserContentManager> content(
      WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(old.get()))));
  // Returns to the page the old view was on. With no address, or one outside the packaged origin,
  // it starts again from the window's first page.
  const char* current = webkit_web_view_get_uri(old.get());
  const std::string uri = current != nullptr && is_packaged_uri(current)
                              ? current
                              : page_url(runtime().setup.context.page_scheme, w.options.url);
  // Read from the view and not from the options, because set_size may have changed the request
  // since creation; -1 stands for no request.
  int width = -1;
  int height = -1;
  gtk_widget_get_size_request(GTK_WIDGET(old.get()), &width, &height);
  GdkRGBA background{};
  webkit_web_view_get_background_color(old.get(), &background);
  // Asked before the removal, which takes the focus from the view.
  const bool had_focus = gtk_widget_has_focus(GTK_WIDGET(old.get())) != FALSE;

  // Late signals of the old view must not change the record, which now describes the new one.
  g_signal_handlers_disconnect_by_data(old.get(), &w);
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(old.get()));  // the window, or a held page's box
  gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(old.get()));
  // The same settings object, so whatever was set on the old view holds for the new one.
  w.view = new_web_view(content.get(), webkit_web_view_get_settings(old.get()), w.options.share_web_process);
  webkit_web_view_set_background_color(w.view, &background);
  gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
  // Goes by the parent's type and not by page_held: a page that was held and then released still
  // sits in its box.
  if (GTK_IS_BOX(parent)) {
    gtk_box_pack_start(GTK_BOX(parent), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  } else {
    gtk_container_add(GTK_CONTAINER(parent), GTK_WIDGET(w.view));
  }
  if (w.page_held) gtk_widget_set_child_visible(GTK_WIDGET(w.view), FALSE);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  attach_bridge(w);
  attach_key_hold(w);
  watch_liveness(w);
  gtk_widget_show(GTK_WIDGET(w.view));
  if (had_focus) gtk_widget_grab_focus(GTK_WIDGET(w.view));
  // Comes last, so that the handlers and the bridge are in place when the load starts.
  webkit_web_view_load_uri(w.view, uri.c_str());
}

}  // namespace desktop::detail
