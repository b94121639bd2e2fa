// A window's keys in order with the mouse buttons (see InputOrder in input_order.h): the X, GTK and WebKit glue.
//
// The buttons are counted from the X server's raw events, not from the button events GTK hands the view: a window
// manager that takes clicks with a synchronous grab (openbox does, to focus and raise) holds a click back until it
// lets it go, and the keyboard, not held, can deliver a key pressed after the click first. Raw events come in the
// order the input happened. Every window's page takes its keys and clicks in the order the user made them (a click
// on a field and the text typed next must not swap on a busy page), and one order serves them all, as a click on one
// window and a key to another are one user's input. Raw events are every click on the screen, though: only those
// bound for a window's page are counted, as the page reports no other (a click in a dialog, on a window manager's
// frame, beside a pin or in another program).
#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <X11/extensions/XInput2.h>
// Xlib defines Status as a macro, which collides with varnel::Status.
#undef Status

#include "desktop/assets.h"
#include "desktop/glib_ptr.h"
#include "desktop/input_order.h"
#include "desktop/internal.h"
#include "desktop/packaged_context.h"

namespace desktop::detail {
namespace {

using EventPtr = std::unique_ptr<GdkEvent, GRelease<gdk_event_free>>;

struct HeldKey {
  std::uint64_t window_id = 0;
  EventPtr event;
};

// A page that reports no button for this long while keys wait, and answers its program meanwhile, has lost them (or
// was never going to): its keys go on. A page that does not answer either has not got to its input yet (a busy
// machine can stall it for longer): its keys wait on, up to what the session's watchdog gives a page that works
// without answering. Handed on early, a key typed after a drag would act before the drag: Enter would copy an
// earlier selection or none.
constexpr std::chrono::milliseconds kKeyPatience{5000};
constexpr std::chrono::milliseconds kKeyBusyPatience{60000};
// The waits count the loop's looks, each at most this much: a loop that stalled (a starved program) could not hand
// the page its mouse events either, and its first late look must not let the keys overtake them.
constexpr std::chrono::milliseconds kKeyLook{500};
// Owed this long, an answer is late: a page at work answers the framework's ping (twice a second) within this.
constexpr std::chrono::milliseconds kAnswerLate{1000};

// The page's button reports come by a script message, posted by the script the program packages for it: capturing
// on the window, it sees every press and release the page is given, before the page's own handlers (see
// PackagedContext::button_report_script).
constexpr const char* kAttachedKey = "keys-after-clicks";

// Where a group of buttons goes: to a waiting window's page (counted there at once), to a window whose page is
// held (which keeps it with the keys until the page is released), or elsewhere.
struct ButtonTarget {
  enum class Kind { Elsewhere, Page, HeldPage };
  Kind kind = Kind::Elsewhere;
  std::uint64_t window_id = 0;
};

// A view's pointer input held behind the keys handed to it before a press (see PressHold).
struct HeldPointer {
  EventPtr event;
  std::uint64_t button = 0;  // a press: its number in the key order's buttons (0: none known)
  bool cleared = false;      // a press the keys before it have reached the page ahead of
};

struct PressHold {
  bool keys_sent = false;  // keys went to the view since its page last echoed a key sync
  int syncs_owed = 0;      // key syncs sent that the page has not echoed yet
  std::deque<HeldPointer> held;
  guint timer = 0;
  bool passing = false;  // a held event (or a sync) is being handed to the view
};

struct KeyOrder {
  InputOrder<HeldKey> order{kKeyPatience, kKeyBusyPatience, kKeyLook};
  std::map<std::uint64_t, PressHold> presses;  // by window id
  std::optional<std::string> report_script;    // read from the packaged assets at the first window that waits
  guint timer = 0;
  bool raw = false;                   // buttons come from the server's raw events; false: from the views' button events
  ButtonGroup<ButtonTarget> buttons;  // the server's buttons, and where they go
  // The server's time of each recent counted press, with its number in the order's buttons: GDK's press carries
  // the same time.
  std::array<std::pair<std::uint32_t, std::uint64_t>, 16> press_numbers{};
  std::size_t next_press = 0;
  // The last frame question and how many of the pages asked may still answer it.
  std::uint32_t frame_question = 0;
  int frame_askers = 0;
};

KeyOrder& key_order() {
  static KeyOrder state;
  return state;
}

void number_press(std::uint32_t time) {
  KeyOrder& state = key_order();
  state.press_numbers[state.next_press] = {time, state.order.sent()};
  state.next_press = (state.next_press + 1) % state.press_numbers.size();
}

std::uint64_t press_number(std::uint32_t time) {
  for (const auto& [t, number] : key_order().press_numbers) {
    if (t == time && number != 0) return number;
  }
  return 0;
}

bool any_window_waits() {
  for (const auto& [id, w] : runtime().windows) {
    if (!w->destroyed) return true;
  }
  return false;
}

void arm_timer();
void pass_pointers();

// A page could not be asked for its next frame (it cannot run the question: a window whose document is still on its
// way). Once no page asked can answer, no frame will come, so none is waited for; while one can, its answer counts.
void on_frame_question_run(GObject* source, GAsyncResult* result, gpointer data) {
  GError* raw_error = nullptr;
  const GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  const GErrorPtr error(raw_error);
  if (value) return;
  const auto number = static_cast<std::uint32_t>(GPOINTER_TO_UINT(data));
  KeyOrder& state = key_order();
  if (number != state.frame_question || --state.frame_askers > 0) return;
  g_message("no page can report its next frame (%s); its keys wait for its buttons alone",
            error ? error->message : "no answer");
  state.order.frame_drawn(number);
}

// Asks every waiting window's page to report its next frame on the button report channel, if the order wants it (see
// InputOrder::frame_question). The first page that draws answers for all: a page that draws gets its mouse events.
void ask_for_frame() {
  const std::optional<std::uint32_t> number = key_order().order.frame_question();
  if (!number) return;
  // The button report script's function: a page without it cannot answer, and its keys wait for its buttons alone.
  const std::string script = std::string(kFrameQuestionFunction) + "(" + std::to_string(*number) + ")";
  KeyOrder& state = key_order();
  state.frame_question = *number;
  state.frame_askers = 0;
  for (const auto& [id, w] : runtime().windows) {
    if (w->destroyed || w->page_held) continue;
    ++state.frame_askers;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_frame_question_run, GUINT_TO_POINTER(*number));
  }
  if (state.frame_askers == 0) state.order.frame_drawn(*number);
}

// Hands held keys to their windows as if they came now: through the window's own key handling to the page.
void deliver(std::vector<HeldKey> keys) {
  for (HeldKey& key : keys) {
    // A key handler may destroy a window: each key goes only to a window that still is.
    auto w = find_window(key.window_id);
    if (w && !w->destroyed) gtk_widget_event(w->window, key.event.get());
  }
  arm_timer();
  // Presses made after these keys may go once the pages have taken them.
  if (!keys.empty()) pass_pointers();
}

// Whether a waiting window's page is late with its answer to the framework while its process lives.
bool a_page_is_at_work() {
  for (const auto& [id, w] : runtime().windows) {
    if (!w->options.watch_liveness || w->destroyed) continue;
    const std::optional<PageLiveness> page = page_liveness(w->label);
    if (page && !page->process_gone && page->silent + page->busy >= kAnswerLate) return true;
  }
  return false;
}

gboolean on_patience_over(gpointer) {
  key_order().timer = 0;
  KeyOrder& state = key_order();
  const int renewed = state.order.patience_renewed();
  auto keys = state.order.expire(std::chrono::steady_clock::now(), a_page_is_at_work());
  if (!keys.empty())
    g_message("a page did not report a mouse button in time; its keys go on");
  else if (state.order.patience_renewed() != renewed)
    g_message("a page at work has not reported its mouse buttons yet; its keys wait on");
  deliver(std::move(keys));
  return G_SOURCE_REMOVE;
}

void arm_timer() {
  KeyOrder& state = key_order();
  if (state.timer != 0) g_source_remove(state.timer);
  state.timer = 0;
  const auto deadline = state.order.deadline();
  if (!deadline) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  state.timer = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)), on_patience_over, nullptr);
}

bool counted_button(int button) { return button >= 1 && button <= 3; }

// Where a press made now goes: the pointer is over a waiting window (a window of another program, a dialog or a pin
// above it takes the press itself) and no dialog of ours holds the input of the window's group (a modal dialog's,
// or a menu's, which gets the press instead). The raw event comes before its press is delivered, so a dialog the
// click closes is still there, and the pointer is where the press was made unless it moved on at once.
ButtonTarget press_target() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return {ButtonTarget::Kind::Page, 0};  // cannot tell: wait for it, as for any press
  GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
  if (under == nullptr) return {};  // another program's window (or a window manager's frame)
  GdkWindow* toplevel = gdk_window_get_toplevel(under);
  for (const auto& [id, w] : runtime().windows) {
    if (w->destroyed || gtk_widget_get_window(w->window) != toplevel) continue;
    // A held page's input waits with the window and counts when it is handed over (hand_held_event): counted now,
    // a new document's start would forget it while it still waits.
    if (w->page_held) return {ButtonTarget::Kind::HeldPage, id};
    GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(w->window)));
    if (grab == nullptr || gtk_widget_get_toplevel(grab) == w->window) return {ButtonTarget::Kind::Page, id};
    return {};
  }
  return {};
}

GdkFilterReturn on_x_event(GdkXEvent* raw, GdkEvent*, gpointer) {
  auto* xevent = static_cast<XEvent*>(raw);
  if (xevent->type != GenericEvent || xevent->xcookie.data == nullptr) return GDK_FILTER_CONTINUE;
  const int type = xevent->xcookie.evtype;
  if (type != XI_RawButtonPress && type != XI_RawButtonRelease) return GDK_FILTER_CONTINUE;
  const auto* event = static_cast<const XIRawEvent*>(xevent->xcookie.data);
  if (!counted_button(event->detail)) return GDK_FILTER_CONTINUE;
  KeyOrder& state = key_order();
  const ButtonTarget target = state.buttons.event(type == XI_RawButtonPress, static_cast<unsigned>(event->detail),
                                                  [] { return any_window_waits() ? press_target() : ButtonTarget{}; });
  if (target.kind == ButtonTarget::Kind::Page && any_window_waits()) {
    state.order.button_sent(target.window_id);
    if (type == XI_RawButtonPress) number_press(static_cast<std::uint32_t>(event->time));
  }
  if (target.kind == ButtonTarget::Kind::HeldPage) {
    if (auto w = find_window(target.window_id); w && !w->destroyed) note_button_ahead(*w);
  }
  return GDK_FILTER_CONTINUE;
}

// Asks the server for every raw button event; false when it cannot give them.
bool select_raw_buttons() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (XQueryExtension(dpy, "XInputExtension", &opcode, &first_event, &first_error) == 0) return false;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  gdk_x11_display_error_trap_push(display);
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  if (gdk_x11_display_error_trap_pop(display) != 0) return false;
  gdk_window_add_filter(nullptr, on_x_event, nullptr);
  return true;
}

// A press waits until the page has taken the keys handed to the view before it: the view hands its page key events
// one at a time (each waits for the page's answer) and mouse events through a queue of their own, so on a busy page
// a click on the next field can act before keys typed ahead of it. The view is handed a key sync behind those keys
// (a key release no keyboard makes), which the report script takes and echoes; the press, and the pointer input
// after it, go on once the page has echoed every sync sent, or after kPressPatience (a page that echoes none).
constexpr std::chrono::milliseconds kPressPatience{5000};
// What the report script posts for a key sync (a button report is 0, a frame answer above 0).
constexpr std::int32_t kKeySyncEcho = -1;

bool is_pointer_event(GdkEventType type) {
  switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
      return true;
    default:
      return false;
  }
}

// Hands the view a key sync behind the keys it has; false when it cannot.
bool send_key_sync(WindowImpl& w, PressHold& hold) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(w.view));
  if (window == nullptr) return false;
  EventPtr event(gdk_event_new(GDK_KEY_RELEASE));
  GdkEventKey& key = event->key;
  key.window = GDK_WINDOW(g_object_ref(window));
  key.send_event = TRUE;
  key.time = GDK_CURRENT_TIME;
  key.state = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK;
  key.keyval = GDK_KEY_VoidSymbol;
  key.string = g_strdup("");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  if (seat != nullptr) gdk_event_set_device(event.get(), gdk_seat_get_keyboard(seat));
  hold.passing = true;
  gtk_widget_event(GTK_WIDGET(w.view), event.get());
  hold.passing = false;
  return true;
}

gboolean on_press_patience_over(gpointer data);

// Hands a window's held pointer input to its view, oldest first, up to a press that must wait: one made after keys
// that still wait for the buttons before them, or after keys the view has that the page may not have taken (a key
// sync is sent for those). `force`: all of it goes (the page did not echo in time, or a new document came).
void pass_pointer(std::uint64_t id, bool force = false) {
  auto found = key_order().presses.find(id);
  if (found == key_order().presses.end()) return;
  auto w = find_window(id);
  if (!w || w->destroyed) {
    if (found->second.timer != 0) g_source_remove(found->second.timer);
    key_order().presses.erase(found);
    return;
  }
  if (force) found->second.syncs_owed = 0;
  while (true) {
    PressHold& hold = key_order().presses[id];
    if (hold.held.empty()) break;
    HeldPointer& front = hold.held.front();
    if (!force && gdk_event_get_event_type(front.event.get()) == GDK_BUTTON_PRESS && !front.cleared) {
      bool waits = hold.syncs_owed > 0 || (front.button != 0 && key_order().order.keys_wait_before(front.button));
      if (!waits && hold.keys_sent && send_key_sync(*w, hold)) {
        hold.keys_sent = false;
        ++hold.syncs_owed;
        waits = true;
      }
      if (waits) {
        if (hold.timer == 0)
          hold.timer =
              g_timeout_add(static_cast<guint>(kPressPatience.count()), on_press_patience_over, GSIZE_TO_POINTER(id));
        return;
      }
      front.cleared = true;
    }
    EventPtr event = std::move(front.event);
    hold.held.pop_front();
    hold.passing = true;
    gtk_widget_event(GTK_WIDGET(w->view), event.get());
    // The view's handlers may destroy the window.
    auto still = find_window(id);
    if (!still || still->destroyed) return;
    key_order().presses[id].passing = false;
  }
  PressHold& hold = key_order().presses[id];
  if (hold.timer != 0) g_source_remove(hold.timer);
  hold.timer = 0;
}

gboolean on_press_patience_over(gpointer data) {
  const auto id = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(data));
  key_order().presses[id].timer = 0;
  g_message("a page did not take the keys before a click in time; the click goes on");
  pass_pointer(id, true);
  return G_SOURCE_REMOVE;
}

// Every window's held pointer input that may go now (keys went to the views).
void pass_pointers() {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, hold] : key_order().presses) {
    if (!hold.held.empty()) ids.push_back(id);
  }
  for (std::uint64_t id : ids) pass_pointer(id);
}

gboolean on_view_pointer(GtkWidget*, GdkEvent* event, gpointer data) {
  const auto id = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(data));
  PressHold& hold = key_order().presses[id];
  if (hold.passing) return FALSE;
  const GdkEventType type = gdk_event_get_event_type(event);
  guint button = 0;
  // Without raw events the buttons are counted here. A double click's second press comes twice from GDK (as a
  // press and as a double press); the page gets one.
  if (!key_order().raw && (type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) &&
      gdk_event_get_button(event, &button) && counted_button(static_cast<int>(button)))
    key_order().order.button_sent(id);
  if (!is_pointer_event(type)) return FALSE;
  HeldPointer held{EventPtr(nullptr), 0, false};
  if (type == GDK_BUTTON_PRESS) held.button = press_number(gdk_event_get_time(event));
  if (hold.held.empty()) {
    const bool keys_before = held.button != 0 && key_order().order.keys_wait_before(held.button);
    if (type != GDK_BUTTON_PRESS || (!hold.keys_sent && !keys_before)) return FALSE;
  }
  held.event.reset(gdk_event_copy(event));
  hold.held.push_back(std::move(held));
  pass_pointer(id);
  return TRUE;
}

// A key reaching the view: a press after it waits until the page has taken it.
gboolean on_view_key(GtkWidget*, GdkEventKey*, gpointer data) {
  PressHold& hold = key_order().presses[static_cast<std::uint64_t>(GPOINTER_TO_SIZE(data))];
  if (!hold.passing) hold.keys_sent = true;
  return FALSE;
}

void key_sync_echoed(std::uint64_t id) {
  auto found = key_order().presses.find(id);
  if (found == key_order().presses.end() || found->second.syncs_owed == 0) return;
  --found->second.syncs_owed;
  pass_pointer(id);
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  const KeyStamp stamp{event->type == GDK_KEY_PRESS, event->hardware_keycode, event->time};
  HeldKey key{w->id, EventPtr(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)))};
  const bool waits = !key_order().order.key(std::move(key), stamp, std::chrono::steady_clock::now()).has_value();
  ask_for_frame();
  if (waits && key_order().timer == 0) arm_timer();
  return waits ? TRUE : FALSE;
}

// A button report carries 0; an answer to a frame question, the frame's number.
void on_button_seen(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  JSCValue* value = message != nullptr ? webkit_javascript_result_get_js_value(message) : nullptr;
  const std::int32_t frame = value != nullptr && jsc_value_is_number(value) ? jsc_value_to_int32(value) : 0;
  if (frame == kKeySyncEcho) {
    key_sync_echoed(static_cast<std::uint64_t>(GPOINTER_TO_SIZE(data)));
    return;
  }
  if (frame > 0) {
    key_order().order.frame_drawn(static_cast<std::uint32_t>(frame));
    return;
  }
  deliver(key_order().order.button_seen(std::chrono::steady_clock::now(), GPOINTER_TO_SIZE(data)));
  ask_for_frame();
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document: what the old one had not reported, it never will.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const auto id = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(data));
  if (auto found = key_order().presses.find(id); found != key_order().presses.end()) {
    found->second.keys_sent = false;
    pass_pointer(id, true);
  }
  deliver(key_order().order.page_changed(id));
}

}  // namespace

void buttons_go_elsewhere() { key_order().buttons.lose(); }

void hand_held_event(WindowImpl& w, GdkEvent* event) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE) {
    // Through the window's own handling, as a live key: it waits there behind the buttons handed over before it.
    gtk_widget_event(w.window, event);
    return;
  }
  guint button = 0;
  const bool counted = (type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) &&
                       gdk_event_get_button(event, &button) && counted_button(static_cast<int>(button));
  // Without raw events the view's own button handler counts it.
  if (counted && key_order().raw) {
    key_order().order.button_sent(w.id);
    if (type == GDK_BUTTON_PRESS) number_press(gdk_event_get_time(event));
  }
  gtk_widget_event(GTK_WIDGET(w.view), event);
}

namespace {

// The button report script's text; empty when the program packages none (logged once).
const std::string& report_script() {
  std::optional<std::string>& script = key_order().report_script;
  if (script) return *script;
  script.emplace();
  const std::string& path = runtime().setup.context.button_report_script;
  if (path.empty() || !runtime().assets) {
    g_warning("no button report script is packaged: keys do not wait for the page's clicks");
    return *script;
  }
  varnel::Result<ServedAsset> served = serve_asset(*runtime().assets, path, {});
  if (!served) {
    g_warning("the button report script cannot be read (%s): keys do not wait for the page's clicks",
              served.error().c_str());
    return *script;
  }
  *script = std::move(served->body);
  return *script;
}

}  // namespace

void attach_key_hold(WindowImpl& w) {
  if (report_script().empty()) return;
  if (g_object_get_data(G_OBJECT(w.window), kAttachedKey) == nullptr) {
    g_object_set_data(G_OBJECT(w.window), kAttachedKey, GINT_TO_POINTER(1));
    static const bool raw = select_raw_buttons();
    key_order().raw = raw;
    g_signal_connect(w.window, "key-press-event", G_CALLBACK(on_key), &w);
    g_signal_connect(w.window, "key-release-event", G_CALLBACK(on_key), &w);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
    WebKitUserScript* script = webkit_user_script_new(report_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string channel(kButtonSeenChannel);
    const std::string signal = "script-message-received::" + channel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_button_seen), GSIZE_TO_POINTER(w.id));
    webkit_user_content_manager_register_script_message_handler(content, channel.c_str());
  }
  // Once for each view: a window that had its view replaced attaches its new one (its old one's were let go with
  // it), and a view's handlers connected twice would hold and count each event twice.
  if (g_object_get_data(G_OBJECT(w.view), kAttachedKey) != nullptr) return;
  g_object_set_data(G_OBJECT(w.view), kAttachedKey, GINT_TO_POINTER(1));
  gpointer id = GSIZE_TO_POINTER(w.id);
  for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event"})
    g_signal_connect(w.view, signal, G_CALLBACK(on_view_pointer), id);
  g_signal_connect(w.view, "key-press-event", G_CALLBACK(on_view_key), id);
  g_signal_connect(w.view, "key-release-event", G_CALLBACK(on_view_key), id);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load), id);
}

}  // namespace desktop::detail
