#include "src/app/lib.h"
#include "src/app/subsystem_ports.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "desktop/app.h"
#include "desktop/autostart.h"
#include "desktop/bridge.h"
#include "desktop/deep_link.h"
#include "desktop/main_thread.h"
#include "desktop/process.h"
#include "desktop/single_instance.h"
#include "desktop/task_pool.h"
#include "kit/logging.h"
#include "kit/thread.h"
#include "src/account/account_services.h"
#include "src/base/app_identity.h"
#include "src/base/app_cells.h"
#include "src/app/commands.h"
#include "src/base/config.h"
#include "src/base/e2e_report.h"
#include "src/app/focus.h"
#include "src/app/hotkeys.h"
#include "src/app/launch.h"
#include "src/app/packaged_context.h"
#include "src/app/test_hooks.h"
#include "src/app/test_mode.h"
#include "src/base/paths.h"
#include "src/base/window_labels.h"
#include "src/capture/history_images.h"
#include "src/capture/private_files.h"
#include "src/pin/pin_services.h"
#include "src/scroll/scroll_services.h"
#include "src/snip/snip_ocr.h"
#include "src/snip/snip_services.h"
#include "src/sync/sync_app.h"
#include "src/sync/sync_services.h"
#include "src/app/tray.h"
#include "src/capture/windows.h"

namespace varnel {
namespace {

constexpr std::string_view kTarget = "varnel_app_lib";

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Runs `work` on a new thread with an 8 MiB stack and waits for it; the process ends when the thread cannot start.
void run_on_large_stack(std::function<void()> work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, std::size_t{8} << 20) != 0) {
    fatal("failed to prepare the context thread");
  }
  auto body = std::make_unique<std::function<void()>>(std::move(work));
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
      },
      body.get());
  pthread_attr_destroy(&attr);
  if (started != 0) {
    fatal("failed to spawn the context thread");
  }
  pthread_join(thread, nullptr);
}

template <class T>
std::shared_ptr<T> managed() {
  return desktop::AppHandle{}.state<T>();
}

constexpr int kHandOverTimeoutMs = 15000;

std::unique_ptr<desktop::DeepLinks>& deep_links();
LaunchSeams second_launch_ports();

// Later launches are handled on the task runtime one after the other, in the order they arrived. Thread-safe;
// one instance for the whole process.
class SecondLaunchQueue {
 public:
  void push(desktop::LaunchMessage message) {
    {
      const std::lock_guard lock(m_mutex);
      m_pending.push_back(std::move(message));
      if (m_draining) {
        return;
      }
      m_draining = true;
    }
    desktop::spawn([] { drain_queue(); });
  }

 private:
  static void drain_queue();

  void drain() {
    while (true) {
      desktop::LaunchMessage message;
      {
        const std::lock_guard lock(m_mutex);
        if (m_pending.empty()) {
          m_draining = false;
          return;
        }
        message = std::move(m_pending.front());
        m_pending.pop_front();
      }
      handle_second_launch_with(message.args, second_launch_ports());
    }
  }

  std::mutex m_mutex;
  std::deque<desktop::LaunchMessage> m_pending;
  bool m_draining = false;
};

SecondLaunchQueue& second_launch_queue() {
  static SecondLaunchQueue* queue = new SecondLaunchQueue();  // lives until the process ends; tasks reach it
  return *queue;
}

void SecondLaunchQueue::drain_queue() { second_launch_queue().drain(); }

// The seams of a later launch: the application's, and the deep-link facility's event raised on the main thread.
LaunchSeams second_launch_ports() {
  LaunchSeams seams = application_launch_seams();
  seams.raise_deep_link_event = [](std::span<const std::string> args) {
    const auto raised = desktop::post_and_wait([launch = desktop::LaunchMessage{{args.begin(), args.end()}, {}}] {
      return deep_links() && deep_links()->handle_launch(launch);
    });
    return raised.value_or(false);
  };
  return seams;
}

// What run decided about the single instance, for the set-up hook's log.
struct InstanceState {
  std::unique_ptr<desktop::InstanceListener> listener;
  std::optional<std::string> standalone_reason;
};

InstanceState& instance_state() {
  static InstanceState state;
  return state;
}

// The deep-link facility of this process; main thread only.
std::unique_ptr<desktop::DeepLinks>& deep_links() {
  static std::unique_ptr<desktop::DeepLinks> links;
  return links;
}

std::vector<std::string> own_arguments() {
  Result<std::vector<std::string>> args = desktop::process_arguments();
  return args ? std::move(*args) : std::vector<std::string>{};
}

std::string current_directory() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

void install_dispatch_targets() {
  DispatchTargets targets;
  targets.snip = [] {
    if (const auto holder = managed<SnipStateHolder>()) {
      trigger_snip(*holder);
    }
  };
  targets.pin = [] {
    if (const auto holder = managed<PinStateHolder>()) {
      pin_start(*holder);
    }
  };
  targets.toggle_pins = [] {
    if (const auto holder = managed<PinStateHolder>()) {
      toggle_pins(*holder);
    }
  };
  targets.toggle_click_through = [] {
    if (const auto holder = managed<PinStateHolder>()) {
      toggle_click_through(*holder);
    }
  };
  targets.preferences = [] { show_and_focus(); };
  set_dispatch_targets(std::move(targets));
}

void scroll_scenario() {
  dispatch("snip");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    const auto holder = managed<SnipStateHolder>();
    if ((holder && snip_session_active(*holder)) || std::chrono::steady_clock::now() > deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::vector<MonitorInfo> monitors = list_monitors();
  const std::uint64_t display_id = monitors.empty() ? 1 : monitors.front().id;
  if (!scroll_start(Rect{10, 10, 320, 320}, display_id)) {
    e2e_report_append({{"event", "scroll-start-failed"}});
  }
}

void start_scenarios() {
  using std::chrono::milliseconds;
  struct Scenario {
    bool TestHooks::*enabled;
    milliseconds delay;
    void (*body)();
  };
  static constexpr Scenario kScenarios[] = {
      {&TestHooks::autosnip, milliseconds(500), [] { dispatch("snip"); }},
      {&TestHooks::pin, milliseconds(700), [] { dispatch("pin"); }},
      {&TestHooks::open_settings, milliseconds(300), [] { show_and_focus(); }},
      {&TestHooks::sync_push, milliseconds(1200),
       [] {
         sync_enqueue_image("e2e-sync-probe.png", {0x89, 0x50, 0x4E, 0x47});
       }},
      {&TestHooks::scroll, milliseconds(800), &scroll_scenario},
  };
  for (const Scenario& scenario : kScenarios) {
    if (!(test_hooks().*scenario.enabled)) {
      continue;
    }
    const Status started = kit::spawn_detached("test-scenario", [delay = scenario.delay, body = scenario.body] {
      std::this_thread::sleep_for(delay);
      body();
    });
    if (!started) {
      fatal("failed to spawn thread");
    }
  }
}

void register_deep_links(const desktop::PackagedContext& context, const std::vector<std::string>& args) {
  if (context.deep_link_schemes.empty()) {
    return;
  }
  Result<std::string> exe = desktop::installed_executable_path();
  Status registered = exe ? desktop::register_url_schemes(desktop::SchemeHandler{
                                context.identifier, context.product_name, *exe, context.deep_link_schemes})
                          : Status(fail(exe.error()));
  if (!registered) {
    VARNEL_WARN(kTarget, "deep-link scheme register failed (varnel:// callback may not work)",
                kit::field("err", registered.error()));
  }
  deep_links() = std::make_unique<desktop::DeepLinks>(context.deep_link_schemes, args);
  deep_links()->listen([](std::vector<std::string> urls) { handle_deep_link_urls(desktop::deep_link_payload(urls)); });
  // The start URLs went to the pages as account callbacks, which, like every callback that comes before a page
  // listens, are kept for the first page that listens. A page that asks before it listens takes them here
  // instead: each callback reaches a page once, in the order it came.
  desktop::register_framework_operation("deep_link.get_current", [](desktop::PageCall& call) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& payload : desktop::take_kept_events(std::string(kAccountCallbackEvent))) {
      nlohmann::json url = nlohmann::json::parse(payload, nullptr, false);
      if (url.is_string()) {
        list.push_back(std::move(url));
      }
    }
    call.responder.resolve(list.empty() ? nlohmann::json(nullptr) : list);
  });
}

// The snip history's images and the restorable pin's image live in a private folder of the user's cache while the
// program runs; what an earlier run left there (a crash, a kill) goes now, and everything goes at the end. Without
// the folder they stay in memory.
void open_cache_folder() {
  const std::optional<std::filesystem::path> dir = paths::snip_history_dir();
  if (!dir) {
    VARNEL_WARN(kTarget, "kept images stay in memory", kit::field("err", "no home folder"));
    return;
  }
  if (Status opened = open_private_folder(*dir); !opened) {
    VARNEL_WARN(kTarget, "kept images stay in memory", kit::field("err", opened.error()));
    return;
  }
  // At every exit of the process that runs its exit handlers: the end of the event loop, and GTK's exit when the
  // display goes away.
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit([] { close_private_folder(); }); });
}

}  // namespace

Status setup_app(desktop::AppHandle& app) {
  set_app_handle(app);
  install_dispatch_targets();
  if (!kit::spawn_detached("snip-watchdog", [] { run_snip_watchdog(); })) {
    fatal("spawn snip watchdog thread");
  }
  set_pin_app_handle(app);

  Result<std::filesystem::path> log_dir = paths::log_dir();
  if (!log_dir) {
    return fail(log_dir.error());
  }
  if (Status logging = kit::init_logging(*log_dir, kit::kAppLogFilter); !logging) {
    return logging;
  }
  if (const std::optional<std::string>& reason = instance_state().standalone_reason) {
    VARNEL_WARN(kTarget, "single instance unavailable, running on its own", kit::field("err", *reason));
  }
  // The upload engine opened before logging started; what it found wrong in its outbox is told now.
  if (const auto sync_state = app.state<SyncStateHolder>(); sync_state && sync_state->engine) {
    sync_state->engine->core().log_start_warnings();
  }
  open_cache_folder();

  const std::shared_ptr<AppState> app_state = app.state<AppState>();
  if (!app_state) {
    fatal("state not managed: AppState");
  }
  VARNEL_INFO(kTarget, "config store path", kit::field("path", app_state->config_path()));
  const Settings settings = settings_snapshot(*app_state);
  e2e_report_append({{"event", "main-ready"}});

  const Result<void, HotkeyError> hotkeys = register_hotkeys(settings.hotkeys);
  if (!hotkeys) {
    VARNEL_ERROR(kTarget, "hotkey registration failed", kit::display("err", hotkeys.error().debug_text()));
  }
  e2e_report_append({{"event", "ready"}, {"hotkeyOk", hotkeys.has_value()}});

  if (Status menu = build_tray_menu_window(kTrayMenuSpec); !menu) {
    VARNEL_ERROR(kTarget, "tray-menu window build failed", kit::field("err", menu.error()));
  }
  if (Status icon = create_tray_icon(); !icon) {
    return icon;
  }

  if (settings.behavior.launch_at_login) {
    if (Result<desktop::AutostartEntry> entry =
            desktop::default_autostart_entry(std::string(kAppIdentifier), std::string(kProductName))) {
      (void)desktop::enable_autostart(*entry);
    }
  } else {
    (void)desktop::disable_autostart(std::string(kAppIdentifier));
  }

  const std::vector<std::string> args = own_arguments();
  register_deep_links(packaged_context(), args);

  LaunchSeams seams = application_launch_seams();
  // On this platform the start URLs are the launch's own arguments, which the argument step below reads too:
  // every callback URL among them has gone to the pages with the start URLs, so that step passes none again.
  if (deep_links()) {
    for (const std::string& url : deep_links()->start_urls()) {
      (void)emit_account_callback(url);
    }
    seams.emit_account_callback = nullptr;
  }
  // The pin of a first launch runs once the set-up is done, so the clipboard's image is pinned.
  seams.pin_start = [] {
    desktop::post([] {
      if (const auto holder = managed<PinStateHolder>()) {
        pin_start(*holder);
      }
    });
  };
  handle_own_arguments_with(args, seams);

  if (test_hooks().test_mode) {
    start_scenarios();
  }

  if (const std::optional<desktop::Window> window = desktop::get_window(kSettingsLabel)) {
    (void)window->eval(std::string(kContextMenuGuardScript));
    (void)window->show();
  }
  return ok();
}

void handle_window_event_with(const desktop::WindowEvent& event, const WindowEventSeams& seams) {
  const std::string& label = event.label;
  if (label == kTrayMenuLabel) {
    if (event.kind == desktop::WindowEventKind::FocusLost && seams.hide_tray_menu) {
      seams.hide_tray_menu();
    }
    return;
  }
  if (label == kPinHostLabel) {
    if (event.kind == desktop::WindowEventKind::Destroyed && seams.pin_host_closed) {
      seams.pin_host_closed();
    }
    return;
  }
  if (event.kind != desktop::WindowEventKind::FocusLost || !is_overlay_label(label)) {
    return;
  }
  if (seams.test_mode && seams.test_mode()) {
    return;
  }
  if (seams.cancel_on_blur && seams.cancel_on_blur() && seams.start_blur_watcher) {
    seams.start_blur_watcher();
  }
}

void handle_window_event(desktop::AppHandle& app, const desktop::WindowEvent& event) {
  WindowEventSeams seams;
  seams.hide_tray_menu = [] { hide_tray_menu(); };
  seams.pin_host_closed = [&app] {
    const auto holder = app.state<PinStateHolder>();
    if (!holder) {
      fatal("state not managed: PinStateHolder");
    }
    pin_host_closed(*holder);
  };
  seams.start_blur_watcher = [] {
    if (!kit::spawn_detached("blur-watch", [] { watch_overlay_blur(kBlurWatchInterval); })) {
      fatal("failed to spawn thread");
    }
  };
  seams.test_mode = [] { return test_hooks().test_mode; };
  seams.cancel_on_blur = [&app] {
    const auto state = app.state<AppState>();
    if (!state) {
      fatal("state not managed: AppState");
    }
    return settings_snapshot(*state).behavior.cancel_on_blur;
  };
  handle_window_event_with(event, seams);
}

namespace {

// Work the user asked for (a save, an export, a capture on its way into the upload queue) may take this long to finish
// after the last window went; recognition, whose text nobody reads any more, is stopped at once and only an engine
// still loading is waited for, briefly.
constexpr std::chrono::seconds kTaskFinishWait{10};
constexpr std::chrono::milliseconds kRecognitionEndWait{300};

// The event loop has ended. Once main returns, the static objects of this program and of its libraries (Tesseract's,
// the image encoders' pools) are destroyed: no task may run under them. The pools' tasks finish first; what still
// runs after the waits ends with the process, which then skips those destructors after doing what they would have
// done that matters (the single-instance socket, the private folder, the log).
void finish_background_work(int code) {
  const auto started = std::chrono::steady_clock::now();
  end_text_recognition();
  // A task finishing may hand a capture to the upload queue: the queue's outbox write is waited for after the tasks.
  // The uploads themselves are not: the outbox keeps them for the next start.
  const bool tasks_done = desktop::finish_tasks(kTaskFinishWait) && sync_images_stored_within(kTaskFinishWait);
  const bool recognition_ended = text_recognition_ended_within(kRecognitionEndWait);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (tasks_done && recognition_ended) {
    VARNEL_INFO(kTarget, "background work finished", kit::field("waited_ms", waited));
    (void)kit::flush_logging(std::chrono::seconds(1));
    return;
  }
  if (tasks_done) {
    // An engine still loading for a capture: nothing the user asked for is lost with it.
    VARNEL_INFO(kTarget, "ending with background work still running", kit::field("waited_ms", waited),
                kit::field("tasks_done", tasks_done), kit::field("recognition_ended", recognition_ended));
  } else {
    VARNEL_WARN(kTarget, "ending with background work still running", kit::field("waited_ms", waited),
                kit::field("tasks_done", tasks_done), kit::field("recognition_ended", recognition_ended));
  }
  instance_state().listener.reset();
  close_private_folder();
  (void)kit::flush_logging(std::chrono::seconds(1));
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int run() { return run_with_assets(nullptr); }

int run_with_assets(std::shared_ptr<const desktop::AssetTable> assets) {
  choose_test_mode();
  const std::vector<std::string> args = own_arguments();

  // The single-instance decision comes first: a launch handed to the running instance reads no config.json and
  // opens no sync engine.
  if (!test_hooks().test_mode) {
    desktop::SingleInstanceOptions options;
    options.dir = paths::single_instance_dir().string();
    // One instance per user and X display: a launch on another display starts its own there.
    options.key = paths::display_key();
    options.launch = desktop::LaunchMessage{args, current_directory()};
    // The running instance acknowledges from its main loop, which its own start (web processes, windows) can
    // hold for seconds on a loaded machine; a second instance beside it would be worse than the wait.
    options.reply_timeout_ms = kHandOverTimeoutMs;
    desktop::InstanceRole role = desktop::try_become_primary(options);
    if (std::holds_alternative<desktop::HandedOver>(role)) {
      return 0;
    }
    if (auto* failed = std::get_if<desktop::HandOverFailed>(&role)) {
      // A second instance beside the running one would run its own sync engine on the same data.
      VARNEL_ERROR(kTarget, "launch not handed to the running instance", kit::field("err", failed->reason));
      std::fprintf(stderr, "varnel: the running instance did not take this launch (%s); nothing was started\n",
                   failed->reason.c_str());
      return 1;
    }
    if (auto* primary = std::get_if<desktop::PrimaryInstance>(&role)) {
      instance_state().listener = std::move(primary->listener);
      instance_state().listener->set_handler(
          [](desktop::LaunchMessage message) { second_launch_queue().push(std::move(message)); });
      desktop::set_restart_preparation([] { instance_state().listener.reset(); });
    } else {
      instance_state().standalone_reason = std::get<desktop::StandaloneInstance>(role).reason;
    }
  }

  desktop::AppHandle app;
  manage_app_state(app, load_config(), app_sync_data_dir());

  desktop::AppSetup setup;
  setup.assets = std::move(assets);
  setup.access = command_access_policy();
  static std::atomic<bool> setup_started{false};
  setup.setup = [](desktop::AppHandle& handle) {
    setup_started = true;
    return setup_app(handle);
  };
  setup.window_event = [](desktop::AppHandle& handle, const desktop::WindowEvent& event) {
    handle_window_event(handle, event);
  };
  setup.command_handler = [](desktop::PageCall& call) { return handle_page_command(call); };
  run_on_large_stack([&setup] { setup.context = packaged_context(); });
  // The set-up hook's evaluation of the guard may reach the settings window before its page has loaded and be
  // lost with the blank document; as the window's start script it is in place for the page itself.
  for (desktop::WindowOptions& window : setup.context.windows) {
    if (window.label == kSettingsLabel) {
      window.init_scripts.emplace_back(kContextMenuGuardScript);
    }
  }

  const int code = desktop::run_app(std::move(setup));
  // A failed set-up hook has its own message from the framework; a failed start before it gets this one.
  if (code != 0 && !setup_started) {
    std::fprintf(stderr, "error while running Varnel: the application could not be built (exit code %d)\n", code);
  }
  finish_background_work(code);
  return code;
}

}  // namespace varnel
