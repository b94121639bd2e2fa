#pragma once

// Shared state of the framework's own modules; not for use outside desktop/.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/glib_ptr.h"
#include "desktop/shared_bytes.h"
#include "desktop/window_shape.h"
#include "kit/posix_io.h"

namespace desktop::detail {

using varnel::kit::UniqueFd;

// One incoming page call waiting for its turn (calls of one window are handed over in arrival order).
struct InboundCall {
  std::uint64_t call_id = 0;
  std::string command;
  std::optional<nlohmann::json> args;  // nullopt while a large argument text is still being parsed
  std::string parse_error;
  std::vector<std::string> repeated_keys;    // JSON Pointers of members whose key came twice (the last was kept)
  std::shared_ptr<const SharedBytes> bytes;  // the buffer sent beside the arguments, if any
  std::string bytes_error;                   // why a buffer sent beside the arguments cannot be read
};

// A live window. Main thread only, except label and id.
struct WindowImpl {
  std::uint64_t id = 0;
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;               // owned by GTK (toplevel); destroyed through gtk_widget_destroy
  WebKitWebView* view = nullptr;             // child of window
  std::uint64_t page_generation = 0;         // counts committed page loads; replies for an older page are dropped
  std::map<std::string, int> subscriptions;  // event name -> listener count of the current page
  std::deque<InboundCall> inbound;
  bool destroyed = false;
  // The backdrop's pixels as a cairo surface (over options.backdrop's buffer); null without one.
  std::unique_ptr<cairo_surface_t, GRelease<cairo_surface_destroy>> backdrop;
  bool page_held = false;  // the view stays unmapped until release_page
  // Keys and pointer input (presses, releases, the last motion of each run) that came while the page was held,
  // handed to its view in order when it is released.
  std::vector<std::unique_ptr<GdkEvent, GRelease<gdk_event_free>>> held_input;
  // Buttons pressed while the page was held and not yet released: the drag goes on reaching the window (the
  // pointer's grab stays with it), and is passed on to the view until they are released.
  int held_buttons = 0;
  // Buttons the server reported (by its raw events) on this window while its page was held that GTK has not
  // delivered yet. A window manager that takes clicks with a synchronous grab (openbox does, to focus and raise)
  // delivers a click late, and a key typed after it comes first: such keys wait in keys_behind until the buttons
  // before them have come, and the page is released only then (or once they are given up for lost).
  int buttons_ahead = 0;
  std::vector<std::unique_ptr<GdkEvent, GRelease<gdk_event_free>>> keys_behind;
  guint buttons_ahead_timer = 0;
  // The current document's scripts have run (its DOMContentLoaded came): what listens for input from its start
  // listens now. Held input handed over sooner would reach an empty document, or none, and be lost.
  bool document_listens = false;
  // release_page was asked while the document did not listen yet: the release happens once it does.
  bool release_wanted = false;
  // When the window was built, and whether its current document has sent anything yet: how far a held page got
  // is told in the program's output (a page that never starts leaves its session to the watchdog).
  std::chrono::steady_clock::time_point built_at = std::chrono::steady_clock::now();
  bool page_spoke = false;
  int steps_told = 0;   // the calls and answers of the current document told so far (a few, see tell_page_call)
  bool rgba = false;    // built with an ARGB visual (see-through while a compositing manager runs)
  int shape_width = 0;  // the size the bounding shape was cut for; 0: no shape
  int shape_height = 0;
  // The rectangles the window is cut to while drawn opaque (set_window_visible_region); none: never asked.
  std::optional<std::vector<ShapeRect>> visible_region;
  // The height a no_shadow window gets back once the one pixel shorter size asked after its map has come; 0: none
  // asked (see on_map_event in window_look.cpp).
  int shadow_nudge_height = 0;
  // The height given back after the nudge, until it has come and the screen was painted anew; 0: none.
  int shadow_repaint_height = 0;
  // A no_shadow window's never-mapped input-only window on the root, stretched to have the screen painted anew.
  std::unique_ptr<GdkWindow, GRelease<gdk_window_destroy>> repaint_probe;
  // The last primary-button press in the web view, for start_dragging.
  double press_x_root = 0;
  double press_y_root = 0;
  guint32 press_time = 0;
  // marks_taken_keys: the hardware codes of the keys pressed in the window and not yet released there.
  std::vector<std::uint16_t> keys_down;
  // hold_keyboard_until_focused: the keyboard grab taken for the window until the X focus comes to it.
  bool keyboard_grabbed = false;
  gulong keyboard_hold_map = 0;    // the map-event handler that takes the grab once the window is viewable
  gulong keyboard_hold_unmap = 0;  // the unmap-event handler that ends the hold
  guint keyboard_hold_poll = 0;    // checks whether the focus has come
  guint keyboard_hold_bound = 0;   // ends the hold after a while in any case
};

// Process-wide framework state. Fields are main-thread only unless noted.
struct Runtime {
  AppSetup setup;
  std::string page_origin;  // of setup.context's page scheme, kept once at start
  std::shared_ptr<const AssetTable> assets;
  WebKitWebContext* web_context = nullptr;
  // The context of views that must not share a web process (made when the first one is); never shared with
  // web_context's views, which a new view without a living relative could otherwise be placed beside.
  WebKitWebContext* isolated_web_context = nullptr;
  bool setup_done = false;
  // Set when this process was started without GL (no compositor then): every view keeps the plain paint path.
  bool plain_paint_only = false;
  std::map<std::uint64_t, std::shared_ptr<WindowImpl>> windows;
};

Runtime& runtime();

// Main thread: the live window with this id / label, or null.
std::shared_ptr<WindowImpl> find_window(std::uint64_t id);
std::shared_ptr<WindowImpl> find_window_by_label(const std::string& label);

// Main thread: builds a window from options (used by the builder and for the context's windows).
varnel::Result<Window> create_window(const WindowOptions& options);

// Main thread: a new web view (floating reference) in the one web process that every window shares (unless not
// `share`), with
// `settings` (null: new settings with the paint path of the default screen). When that process ends
// unexpectedly, the windows whose options ask for it get new views in one new shared process.
WebKitWebView* new_web_view(WebKitUserContentManager* content, WebKitSettings* settings, bool share);
// Main thread: puts a new web view, in the shared process, in place of the window's dead one and loads the page
// the old one showed.
void replace_web_view(WindowImpl& window);

// Main thread: registers the asset scheme on the web context.
void register_asset_scheme(WebKitWebContext* context);
// Main thread: wires the page bridge of one web view.
void attach_bridge(WindowImpl& window);

// Main thread: cuts the window to its visible region (window_region.cpp), as the compositing manager's presence
// asks: the rectangles while the window is drawn opaque, nothing while it is see-through. None asked: nothing.
void apply_visible_region(WindowImpl& window);

// Main thread: maps a held page's view and hands it the input held meanwhile, in order (window_held_page.cpp).
void release_held_page(WindowImpl& window);
// Main thread: a button the server reported on a held page's window (window_input.cpp's raw events).
void note_button_ahead(WindowImpl& window);
// Main thread: every button noted ahead has come (or is given up): the keys behind them join the held input, and
// a release asked for meanwhile happens (window_held_page.cpp).
void buttons_ahead_came(WindowImpl& window);
// Main thread: hands a held pointer event (to the view) or key (through the key hold, behind the buttons before it)
// on to the page; a button press or release counts as one the page has yet to report (window_input.cpp).
void hand_held_event(WindowImpl& window, GdkEvent* event);

// Main thread: the buttons now down will not reach the page that took their press (a window manager took the
// pointer to move the window): their releases are not waited for (window_input.cpp).
void buttons_go_elsewhere();
// Main thread: makes the window's keys wait for the mouse buttons the page has not
// seen (window_input.cpp). Called once the view is in the window, and again for a replaced view.
void attach_key_hold(WindowImpl& window);
// Main thread: with options.marks_taken_keys, a focus lost while keys are down (a grab took the key modifiers were
// held for) reaches the page as a stand-in key between their presses and releases (window_taken_keys.cpp).
void attach_taken_keys(WindowImpl& window);
// Main thread: see Window::hold_keyboard_until_focused (window_keyboard.cpp); end_keyboard_hold lets the keyboard
// go and stops watching, as the window is hidden or destroyed.
void hold_keyboard_until_focused(WindowImpl& window);
void end_keyboard_hold(WindowImpl& window);
// Main thread: with options.watch_liveness, starts pinging the window's current view and listening for its signs
// of life (page_liveness.cpp); what an earlier view of the window showed is forgotten. Called once the view is in
// the window, and again for a replaced view.
void watch_liveness(WindowImpl& window);
// Main thread: the window is gone; so is its liveness record.
void forget_liveness(std::uint64_t window_id);
// Main thread: a message from the window's page, which shows its process alive.
void note_page_sign(std::uint64_t window_id);
// Main thread: writes how far a held window's page got (`step`), with the time since the window was built.
void tell_held_page_step(const WindowImpl& window, const char* step);
// Main thread: tells the first few calls of a held window's current document and their answers (see above).
void tell_page_call(WindowImpl& window, const std::string& what);

// Main thread: the page of `window` started loading (the label is sent again).
void bridge_page_started(WindowImpl& window);
// Main thread: the page of `window` committed a new document.
void bridge_page_committed(WindowImpl& window);
// Main thread: hands queued calls to the handler once the set-up hook has returned.
void bridge_setup_finished();
// At start, before any window: the bridge becomes what delivers the events of desktop::emit (events.h).
void start_page_events();

// Main thread: the page of `w` calls its global function `name` (if defined) with the JSON `text`, or with the
// JSON in `fd` (`size` bytes) when that is valid.
void send_hook(WindowImpl& w, const std::string& name, const std::string& text, UniqueFd fd, std::uint64_t size);

// Main thread: tells whether `uri` belongs to the packaged origin.
bool is_packaged_uri(const char* uri);

// Main thread: delivers a window event to the hook.
void dispatch_window_event(const std::string& label, WindowEventKind kind);

// Marks the calling thread as the main thread and the loop as accepting tasks.
void start_main_thread();
void stop_accepting_tasks();

}  // namespace desktop::detail
