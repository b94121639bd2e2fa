#include "desktop/window_held_page.h"

#include <string>

#include "desktop/window_calls.h"

namespace desktop {
namespace detail {
namespace {

// Input that reaches a window whose page is held (an overlay showing its backdrop while its page boots) waits for
// the page instead of being lost: an Escape pressed at once still cancels, and a drag begun at once still selects.
// A run of motions keeps only its last, so a long drag takes few places; a page that never boots gathers no more
// than a bounded number.
gboolean on_input_while_held(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  const GdkEventType type = gdk_event_get_event_type(event);
  if (!w->page_held) {
    // The rest of a drag begun while held: the pointer's grab keeps it on the window, not on the view.
    if (w->held_buttons == 0 || gdk_event_get_window(event) != gtk_widget_get_window(w->window)) return FALSE;
    if (type != GDK_MOTION_NOTIFY && type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE) return FALSE;
    if (type == GDK_BUTTON_PRESS) ++w->held_buttons;
    if (type == GDK_BUTTON_RELEASE) --w->held_buttons;
    hand_held_event(*w, event);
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
      buttons_ahead_came(*w);
    }
  }
  return TRUE;
}

// A held page says when its document's scripts have run, so that held input is handed over only to a document
// that listens (see release_page). The window comes by its id: the content manager can outlive the record.
constexpr const char* kListensChannel = "pageListens";
constexpr const char* kListensScript =
    "addEventListener('DOMContentLoaded', () => {"
    "  try { window.webkit.messageHandlers.pageListens.postMessage(0); } catch (_) {}"
    "}, { once: true });";

void on_page_listens(WebKitUserContentManager*, gpointer, gpointer data) {
  auto w = find_window(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)));
  if (!w || w->destroyed) return;
  tell_held_page_step(*w, "its document listens");
  w->document_listens = true;
  if (w->release_wanted) release_held_page(*w);
}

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

void tell_held_page_step(const WindowImpl& w, const char* step) {
  if (!w.options.page_held) return;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - w.built_at).count();
  g_message("the page of window %s: %s, %lld ms after the window was built", w.label.c_str(), step,
            static_cast<long long>(ms));
}

void tell_page_call(WindowImpl& w, const std::string& what) {
  constexpr int kMostTold = 12;
  if (!w.options.page_held || w.steps_told >= kMostTold) return;
  ++w.steps_told;
  tell_held_page_step(w, what.c_str());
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

void hold_page_input(WindowImpl& w) {
  // Drawn straight to the window while held, where it draws nothing: no 4K buffer for GTK to fill and copy
  // (the server would take a good part of a second to make one), and nothing over the X background.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(w.window, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // The view is not mapped, so the pointer's input comes to the window itself, which must ask for it.
  gtk_widget_add_events(w.window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  for (const char* signal :
       {"key-press-event", "key-release-event", "button-press-event", "button-release-event", "motion-notify-event"}) {
    g_signal_connect(w.window, signal, G_CALLBACK(on_input_while_held), &w);
  }
}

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

using detail::command;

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

varnel::Status Window::reload_page() const {
  return command(*this, [](detail::WindowImpl& w) {
    // Held input goes only to a document that listens, and the new one has not run its scripts yet.
    w.document_listens = false;
    detail::tell_held_page_step(w, "its page is loaded anew in a fresh view");
    detail::replace_web_view(w);
    return varnel::ok();
  });
}

}  // namespace desktop
