// Keys a grab took from a window's page, marked in the page's own key stream (WindowOptions::marks_taken_keys).
//
// A global hotkey's passive grab, or a window manager's Alt+Tab, takes the keyboard while the modifiers held for it
// have already gone to the focused window: the page sees Alt pressed and released with nothing between, which it
// cannot tell from a lone tap. The focus change the grab causes does not help it: the web view hands key events to
// its page one at a time, each once the page has taken the last, while a focus change goes at once, so on a busy
// page a blur reaches the page before key events that came earlier. Here, where GTK hands over the server's events
// in their order, a focus lost while keys are down sends the page a stand-in key (an unidentified key pressed and
// released) through the window's own key handling: it reaches the page after the keys' presses and before their
// releases, as the key the grab took would have, and tells it that their releases may go elsewhere.
#include <algorithm>
#include <memory>

#include "desktop/glib_ptr.h"
#include "desktop/internal.h"

namespace desktop::detail {
namespace {

using EventPtr = std::unique_ptr<GdkEvent, GRelease<gdk_event_free>>;

constexpr const char* kAttachedKey = "taken-keys";

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  if (event->send_event != 0) return FALSE;  // the stand-in itself
  auto& down = w->keys_down;
  const std::uint16_t code = event->hardware_keycode;
  const auto it = std::find(down.begin(), down.end(), code);
  if (event->type == GDK_KEY_PRESS && it == down.end()) down.push_back(code);
  if (event->type == GDK_KEY_RELEASE && it != down.end()) down.erase(it);
  return FALSE;
}

EventPtr stand_in(WindowImpl& w, GdkEventType type) {
  EventPtr event(gdk_event_new(type));
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  GdkDisplay* display = gdk_window_get_display(gdk);
  event->key.window = GDK_WINDOW(g_object_ref(gdk));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(display));
  event->key.keyval = GDK_KEY_VoidSymbol;
  event->key.length = 0;
  event->key.string = g_strdup("");
  event->key.hardware_keycode = 0;
  event->key.is_modifier = 0;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr) {
    gdk_event_set_device(event.get(), keyboard);
  }
  return event;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  if (w->keys_down.empty() || w->destroyed || gtk_widget_get_window(w->window) == nullptr) return FALSE;
  // Their releases may come here later or go elsewhere; either way the page has seen its stand-in.
  w->keys_down.clear();
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE})
    gtk_widget_event(w->window, stand_in(*w, type).get());
  return FALSE;
}

}  // namespace

void attach_taken_keys(WindowImpl& w) {
  if (!w.options.marks_taken_keys || g_object_get_data(G_OBJECT(w.window), kAttachedKey) != nullptr) return;
  g_object_set_data(G_OBJECT(w.window), kAttachedKey, GINT_TO_POINTER(1));
  g_signal_connect(w.window, "key-press-event", G_CALLBACK(on_key), &w);
  g_signal_connect(w.window, "key-release-event", G_CALLBACK(on_key), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus_out), &w);
}

}  // namespace desktop::detail
