#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

#include <nlohmann/json.hpp>

#include "desktop/access.h"
#include "desktop/main_thread.h"
#include "desktop/assets.h"
#include "desktop/bridge.h"
#include "desktop/packaged_context.h"
#include "desktop/window.h"
#include "kit/result.h"

namespace desktop {

class AppHandle;

// Everything the application hands the framework before the loop starts. Plain value.
struct AppSetup {
  // The application's identity and configuration; run_app keeps it for the whole run. Its page scheme is required.
  PackagedContext context;
  // The served page files; null means packaged_assets(). A test host may serve a folder instead.
  std::shared_ptr<const AssetTable> assets;
  // The allow-lists of the program's own commands per window label.
  AccessPolicy access;
  // Runs on the main thread after GTK is initialised and before any window exists or the loop runs. Returning
  // false ends run_app at once with exit code 0 (used by the single-instance hand-off). Optional.
  std::function<bool()> before_windows;
  // The set-up hook: once, on the main thread, when the loop starts, after the context's windows exist and
  // before any page command is answered. An error is fatal: run_app prints it and returns 1.
  std::function<varnel::Status(AppHandle&)> setup;
  // The window-event hook: every focus change, close request and destruction of every window, main thread.
  std::function<void(AppHandle&, const WindowEvent&)> window_event;
  // The page-command handler of the program's own commands.
  CommandHandler command_handler;
};

// Runs the application on the calling thread, which becomes the main thread: initialises GTK (needs DISPLAY),
// registers the asset scheme and the page bridge, creates the context's windows, calls the set-up hook and
// runs the loop until quit(). Returns the exit code given to quit(), 0 after a declined before_windows, and 1
// when the context names no page scheme, GTK cannot start or the set-up hook fails (the message is printed to
// standard error).
int run_app(AppSetup setup);

// How thoroughly the web process gives memory back. Collect: a full collection, then the heaps' free pages.
// AsUnderPressure: what the engine itself does when the system runs short (its caches, decoded images and compiled
// code too), which frees closed pages' buffers that a collection alone can leave; the next page then starts
// slower (about 15 ms at 1080p), so it is for the end of work that leaves big buffers behind (the pins).
enum class WebMemoryRelease { Collect, AsUnderPressure };

// Asks the shared web process to give back the memory its pages no longer need, after a burst of work (the start,
// a capture session, the last pin closed). Thread-safe; a no-op without a page.
void release_web_memory(WebMemoryRelease how = WebMemoryRelease::Collect);

// Ends the event loop; run_app then returns `exit_code`. Thread-safe; the first call wins.
void quit(int exit_code);

// Managed state: at most one value per type, registered before or during the run, looked up by type from any
// thread. manage() of a type that is already managed keeps the first value and returns false.
bool manage_any(std::type_index type, std::shared_ptr<void> value);
std::shared_ptr<void> state_any(std::type_index type);

// The cloneable handle to the running application that hooks, commands and threads keep. Copies are
// independent; every member is thread-safe.
class AppHandle {
 public:
  std::optional<Window> get_window(const std::string& label) const { return desktop::get_window(label); }
  void emit(const std::string& event, const nlohmann::json& payload) const { desktop::emit(event, payload); }
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) const {
    desktop::emit_to(label, event, payload);
  }
  bool post(Task task) const;
  void quit(int exit_code) const { desktop::quit(exit_code); }

  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  // The managed value of type T, or null when none is managed.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
  }
};

}  // namespace desktop
