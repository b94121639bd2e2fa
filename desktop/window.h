#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/result.h"

namespace desktop {

// Logical units are physical pixels divided by the window's scale factor (GDK's scale of its monitor).
struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class PageLoadPhase { Started, Finished };

// What a close request (window-manager close button, Alt+F4, Window::close) does to the window.
enum class CloseBehavior {
  Destroy,  // the window is destroyed (the default)
  Hide,     // the window is hidden and kept
  Ignore,   // nothing happens
};

class Window;

// A still image drawn under a window's page, for a page that shows the same picture once it has loaded: the
// window is never blank, whether it is shown before the page's first frame or a compositing manager runs.
// Pixels are 4 bytes each, blue, green, red, unused, rows width * 4 bytes apart; drawn stretched to the window and
// darkened by `dim` (0: as they are, 1: black). Plain value; the pixels are shared, not copied.
struct Backdrop {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  int width = 0;
  int height = 0;
  double dim = 0;
};

// The options of one web-view window. Plain value; any thread.
struct WindowOptions {
  std::string label;  // unique among live windows
  std::string url;    // absolute path of a packaged page, query allowed: "/overlay/index.html?displayId=7"
  std::string title;
  std::optional<LogicalPosition> position;  // none: the window manager places the window
  LogicalSize size{800, 600};               // inner size
  std::optional<LogicalSize> min_size;      // inner size
  bool visible = true;                      // shown when built
  bool focused = true;                      // takes the keyboard focus when shown at build
  bool focusable = true;                    // false: never takes the keyboard focus
  bool transparent = false;                 // window and web view see-through (needs a compositing manager)
  // A transparent window drawn opaque (no compositing manager) is cut to its size with corners rounded by this
  // radius (logical pixels, X bounding shape), so a rounded page card shows the desktop at its corners. 0: none.
  double corner_radius = 0;
  // A transparent window that spans much of the screen with little drawn on it: a compositing manager must draw
  // no shadow for its rectangle, which would darken all that it covers.
  bool no_shadow = false;
  bool decorations = true;  // native title bar and frame
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  CloseBehavior close_behavior = CloseBehavior::Destroy;
  std::vector<std::string> init_scripts;  // run in the main frame at document start, before page scripts, on every load
  std::function<void(Window, PageLoadPhase)> on_page_load;  // called on the main thread
  // When the shared web process ends unexpectedly, the window gets a new web view showing the same page at once.
  // False leaves the view dead, for a window whose owner notices that and rebuilds the window by itself.
  bool reload_after_crash = true;
  // Start the page in the web process every other window shares. False gives the window a process of its own.
  bool share_web_process = true;
  // Drawn under the page (whose background is then clear) for the window's life; none: the page alone.
  std::optional<Backdrop> backdrop;
  // The page starts held: its view is laid out but not mapped, and the page runs as a hidden one (it draws nothing
  // on the screen) until release_page(). Meanwhile the window draws nothing either: shown held, it shows its X
  // background, which its maker sets first. Its keys and pointer input wait for the page.
  bool page_held = false;
  // A grab or a focus change that takes the keyboard while keys are held in the window (a global hotkey, a window
  // manager's switcher) shows in the page's key events as an unidentified key pressed and released between the
  // keys' presses and releases, in the order the input happened: a page can tell a lone modifier tap from a chord,
  // and knows the held keys' releases may go elsewhere.
  bool marks_taken_keys = false;
  // The framework pings the page's process twice a second while the window lives and keeps what it hears for
  // page_liveness(), so an owner can tell a page that is stuck or gone from one that is only slow.
  bool watch_liveness = false;
};

// What the framework can tell of whether a watched window's page is alive (WindowOptions::watch_liveness).
struct PageLiveness {
  // How long the page has owed an answer to the framework's ping while its process did not work (stopped,
  // blocked or dead); any message from the page counts as an answer. Counted only while the framework's own loop
  // runs, so a stalled loop, which hears nothing, does not count against the page.
  std::chrono::milliseconds silent{0};
  // How long it has owed the answer while its process worked: a long task, slow on a busy machine (or one that
  // never ends).
  std::chrono::milliseconds busy{0};
  bool responsive = true;     // the engine's own judgement of the page's process
  bool process_gone = false;  // the page's process ended and no new one serves the window yet
};

// A handle to one window, by label and identity. Copyable and thread-safe: every operation may be called from
// any thread. Off the main thread, commands (show, hide, move, ...) are forwarded to the main thread without
// waiting and answer success; queries (sizes, positions, states) wait for the main thread's answer. Every
// operation on a window that has been destroyed fails with "window not found: <label>".
class Window {
 public:
  Window(std::string label, std::uint64_t id) : m_label(std::move(label)), m_id(id) {}

  const std::string& label() const { return m_label; }
  // The window's identity: a later window with the same label has another id.
  std::uint64_t id() const { return m_id; }
  // True while this very window exists (not a later one of the same label).
  bool exists() const;

  varnel::Status show() const;
  varnel::Status hide() const;
  varnel::Status set_focus() const;
  // Keys typed from the moment the window is shown until it really has the X input focus go to it: a window manager
  // may map a window at once and focus it only later, when it gets round to the activation request, and keys typed
  // meanwhile would reach the window focused before. The keyboard is grabbed as the window becomes viewable and let
  // go as soon as the focus is on it, when it is hidden, or after a few seconds at most (a window manager that never
  // focuses it cannot leave the keyboard held). Call after show() and set_focus().
  varnel::Status hold_keyboard_until_focused() const;
  // Maps the view of a window built with page_held and makes it the window's focus widget, handing it the keys
  // and pointer input that came meanwhile, in order (a drag begun meanwhile goes on reaching it until its
  // buttons are released); nothing when it is not held (any more). While the page's document has not run its
  // scripts yet, the window stays as it is, input still held, until it has.
  varnel::Status release_page() const;
  // Loads the window's page anew in a fresh view (in the web process the other views share, as after that
  // process's end), for a page whose start stalled. Input held for the window stays held for the new page.
  varnel::Status reload_page() const;
  varnel::Status minimize() const;
  varnel::Status unminimize() const;
  varnel::Status toggle_maximize() const;
  varnel::Status set_position(LogicalPosition position) const;   // outer position
  varnel::Status set_position(PhysicalPosition position) const;  // outer position
  varnel::Status set_size(LogicalSize size) const;               // inner size
  varnel::Status set_size(PhysicalSize size) const;              // inner size
  // Mouse events pass through the whole window to what lies below (an empty X input shape) when true.
  varnel::Status set_ignore_cursor_events(bool ignore) const;
  // Starts a window-manager move with the pointer's current button; for a primary-button press on a drag area.
  varnel::Status start_dragging() const;
  // A close request: acts as the window's CloseBehavior says, after the window-event hook saw CloseRequested.
  varnel::Status close() const;
  // Destroys the window at once (no close request).
  varnel::Status destroy() const;
  // Runs `script` in the main frame of the current page; the result is ignored. Fails only without window.
  varnel::Status eval(std::string script) const;
  // Runs `script` and hands its result as JSON text (or the script's error text) to `done` on the main thread.
  varnel::Status eval_with_result(std::string script, std::function<void(varnel::Result<std::string>)> done) const;

  // Calls the page's global function `name` with the JSON value `argument_json` (empty: no argument), only when
  // the page defines it: a guarded hook such as "__onPinHostSnapshot". Large arguments travel through shared
  // memory, so a snapshot of tens of MB does not go through the script parser. The argument is serialised on
  // the calling thread. Does nothing (successfully) when the page has no such function.
  varnel::Status call_hook(std::string name, std::string argument_json = {}) const;

  varnel::Result<bool> is_maximized() const;
  varnel::Result<bool> is_minimized() const;
  varnel::Result<bool> is_focused() const;
  varnel::Result<bool> is_visible() const;
  varnel::Result<double> scale_factor() const;
  varnel::Result<PhysicalPosition> outer_position() const;
  varnel::Result<PhysicalPosition> inner_position() const;
  varnel::Result<PhysicalSize> outer_size() const;
  varnel::Result<PhysicalSize> inner_size() const;
  // The X11 window id of the toplevel (0 before it is realised), known to the X server when this returns.
  varnel::Result<unsigned long> x11_window() const;

 private:
  std::string m_label;
  std::uint64_t m_id;
};

// Builds web-view windows. A plain value: fill it on any thread, build from any thread (off the main thread
// the build is forwarded there and waited for).
class WindowBuilder {
 public:
  WindowBuilder(std::string label, std::string url);
  explicit WindowBuilder(WindowOptions options) : m_options(std::move(options)) {}

  WindowBuilder& title(std::string title);
  WindowBuilder& position(double x, double y);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& visible(bool visible);
  WindowBuilder& focused(bool focused);
  WindowBuilder& focusable(bool focusable);
  WindowBuilder& transparent(bool transparent);
  WindowBuilder& corner_radius(double radius);
  WindowBuilder& no_shadow(bool none);
  WindowBuilder& decorations(bool decorations);
  WindowBuilder& always_on_top(bool on_top);
  WindowBuilder& skip_taskbar(bool skip);
  WindowBuilder& resizable(bool resizable);
  WindowBuilder& minimizable(bool minimizable);
  WindowBuilder& maximizable(bool maximizable);
  WindowBuilder& close_behavior(CloseBehavior behavior);
  WindowBuilder& initialization_script(std::string script);
  WindowBuilder& on_page_load(std::function<void(Window, PageLoadPhase)> handler);
  WindowBuilder& reload_after_crash(bool reload);
  WindowBuilder& share_web_process(bool share);
  WindowBuilder& backdrop(Backdrop backdrop);
  WindowBuilder& page_held(bool held);
  WindowBuilder& marks_taken_keys(bool mark);
  WindowBuilder& watch_liveness(bool watch);

  const WindowOptions& options() const { return m_options; }

  // Creates the window and starts loading its page. Fails when the label is taken, the URL is not an
  // absolute path, or the event loop is not running.
  varnel::Result<Window> build() const;

 private:
  WindowOptions m_options;
};

// The live window with this label, if any. Thread-safe and does not wait for the main thread.
std::optional<Window> get_window(const std::string& label);
// The liveness of the window with this label; none when there is no such window or it is not watched. Any thread;
// does not wait for the main thread.
std::optional<PageLiveness> page_liveness(const std::string& label);
// Waits until the X server has carried out every window request sent so far (shows, hides, moves). Main thread.
void sync_display();

// Which window holds the keyboard, as the X server says (GTK's own view of it changes under every keyboard grab).
struct KeyboardHolder {
  enum class Kind {
    Elsewhere,  // another program's window, the window manager's, or none
    Window,     // one of the program's windows: `label`
    Other,      // a window of the program's own that is not one of its windows (a dialog)
  };
  Kind kind = Kind::Elsewhere;
  std::string label;
};
// Waits for the main thread; Elsewhere when the event loop is not running.
KeyboardHolder keyboard_holder();
// The X server's focus as read now, for the log: "none", "pointer-root" or the window's id ("unknown" without
// an event loop).
std::string x_focus_text();

// The window-event hook's events.
enum class WindowEventKind { FocusGained, FocusLost, CloseRequested, Destroyed };
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

}  // namespace desktop
