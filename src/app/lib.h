#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kit/result.h"

namespace desktop {
class AppHandle;
class AssetTable;
struct WindowEvent;
}  // namespace desktop

// The application's start-up: facilities, managed state, hooks, and the event loop.
namespace varnel {

// Runs the application on the calling thread (the process's main thread) and gives the exit code: 0 after a
// hand-over to the running instance or a quit from the tray; 1 when the application cannot start
// ("error while running Varnel: ..." on standard error).
int run();
// run() serving the pages from `assets` instead of the packaged ones (end-to-end hosts with test pages).
int run_with_assets(std::shared_ptr<const desktop::AssetTable> assets);

// The set-up hook: runs once on the main thread when the loop starts. Fails when the log folder cannot be found,
// logging cannot start, or the tray icon cannot be built.
Status setup_app(desktop::AppHandle& app);

// What the window-event hook drives; the program wires the real ones, tests record the calls.
struct WindowEventSeams {
  std::function<void()> hide_tray_menu;
  std::function<void()> pin_host_closed;
  std::function<void()> start_blur_watcher;  // one new watcher thread per call
  std::function<bool()> test_mode;
  std::function<bool()> cancel_on_blur;  // behavior.cancelOnBlur of the current settings
};

// The tray menu hides when it loses the focus; the pins are forgotten when the pin-host window is destroyed; an
// overlay ("overlay-" and the display id) that loses the focus starts a focus-loss watcher outside test mode
// when cancelOnBlur is on.
void handle_window_event_with(const desktop::WindowEvent& event, const WindowEventSeams& seams);

// The program's window-event hook. Main thread.
void handle_window_event(desktop::AppHandle& app, const desktop::WindowEvent& event);

// The interval of the focus-loss watcher an overlay's focus loss starts.
inline constexpr std::chrono::milliseconds kBlurWatchInterval{600};

}  // namespace varnel
