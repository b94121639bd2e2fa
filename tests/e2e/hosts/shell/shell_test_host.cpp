// Runs the shell on the framework without the rest of the application: the hotkeys, the tray icon "main-tray",
// the tray-menu window with its page commands, and settings_save. Dispatched actions and what the tray-menu page
// sends become lines of the test report (E2E_REPORT). Standard input takes one request per line:
//   save <settings JSON>     settings_save, answered by a "save-answer" report line
//   show-menu [x y]          show_tray_menu, at the pointer or at (x, y)
//   quit
//   shell_test_host [--pages DIR]
#include <gio/gio.h>

#include <iostream>
#include <memory>
#include <string>

#include "desktop/app.h"
#include "desktop/main_thread.h"
#include "kit/logging.h"
#include "src/base/config.h"
#include "src/base/e2e_report.h"
#include "src/app/general_commands.h"
#include "src/app/hotkeys.h"
#include "src/app/packaged_context.h"
#include "src/base/paths.h"
#include "src/app/test_mode.h"
#include "src/app/tray.h"
#include "tests/support/host_assets.h"

namespace {

// Filled in main before run_app, since the page commands, the save request and the setup step all
// dereference it.
std::shared_ptr<varnel::AppState> g_state;

void report(nlohmann::json line) { varnel::e2e_report_append(std::move(line)); }

// Returns true once the call has been resolved or rejected, and false with the responder untouched
// for a command it does not know.
bool handle(desktop::PageCall& call) {
  const std::string& c = call.command;
  if (c == "settings_get") {
    call.responder.resolve_json_text(varnel::settings_get(*g_state).dump());
  } else if (c == "update_version") {
    call.responder.resolve(varnel::update_version());
  } else if (c == "resize_tray_menu") {
    // A missing or non-numeric size becomes -1 instead of throwing: {"width":"200","height":90}
    // gives -1 and 90. The value still goes to resize_tray_menu, whose result decides between
    // resolve and reject.
    const auto width = call.args.value("width", nlohmann::json()).is_number() ? call.args["width"].get<double>() : -1;
    const auto height =
        call.args.value("height", nlohmann::json()).is_number() ? call.args["height"].get<double>() : -1;
    auto resized = varnel::resize_tray_menu(call.label, width, height);
    report({{"event", "tray-resize"}, {"width", width}, {"height", height}, {"ok", static_cast<bool>(resized)}});
    if (resized)
      call.responder.resolve(nullptr);
    else
      call.responder.reject(resized.error());
  } else if (c == "tray_command") {
    const std::string action = call.args.value("action", "");
    // Reported before the command runs, so this line comes ahead of any "dispatched" line the
    // command causes.
    report({{"event", "tray-command"}, {"action", action}});
    varnel::tray_command(action);
    call.responder.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// Lines that match no request are dropped without a report line.
void run_request(const std::string& line) {
  if (line.rfind("save ", 0) == 0) {
    // With exceptions off, malformed JSON becomes a discarded value that is still handed to
    // settings_save, and its answer is reported like any other.
    auto candidate = nlohmann::json::parse(line.substr(5), nullptr, false);
    // The answer is dumped and parsed again so that it nests in the report line as JSON, not as
    // quoted text.
    report({{"event", "save-answer"},
            {"answer", nlohmann::json::parse(varnel::settings_save(*g_state, candidate).dump())}});
  } else if (line.rfind("show-menu", 0) == 0) {
    double x = 0;
    double y = 0;
    // Both numbers are needed: "show-menu 40 60" converts two and opens at that point, while
    // "show-menu" or "show-menu 40" falls back to the pointer.
    if (std::sscanf(line.c_str(), "show-menu %lf %lf", &x, &y) == 2)
      varnel::show_tray_menu(varnel::ScreenPoint{x, y});
    else
      varnel::show_tray_menu();
  } else if (line == "quit") {
    desktop::quit(0);
  }
}

// Called by the main loop, so requests run on the main thread, one line per call. At end of input
// or on an error the watch removes itself, and the host runs on without taking further requests.
gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer) {
  if ((condition & G_IO_IN) != 0) {
    gchar* text = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL && text != nullptr) {
      // The text still has its line ending, and the buffer belongs to the caller. Copying it lets
      // the buffer be freed before the request runs; stripping the ending turns "quit\r\n" into
      // "quit", which run_request compares exactly.
      std::string line(text, length);
      g_free(text);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      run_request(line);
      return G_SOURCE_CONTINUE;
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  desktop::AppSetup setup;
  setup.context = varnel::packaged_context();
  // Stopping one short of argc keeps argv[i + 1] a real argument, so a trailing "--pages" without
  // a folder is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--pages")
      setup.assets = varnel::test_support::folder_assets("shell_test_host", argv[i + 1], true);
  }
  varnel::choose_test_mode();
  g_state = varnel::load_config();
  setup.context.windows.clear();  // only the tray-menu window, so its web process is the only one
  // These are the same four commands that handle answers; a new one has to be added in both
  // places.
  setup.access.allow("tray-menu", {"tray_command", "settings_get", "update_version", "resize_tray_menu"});
  setup.command_handler = handle;
  setup.window_event = [](desktop::AppHandle&, const desktop::WindowEvent& event) {
    // Indexed by the numeric value of the event kind, so the names must follow the order of
    // WindowEventKind, and a new kind needs an entry here.
    static constexpr const char* kNames[] = {"focus-gained", "focus-lost", "close-requested", "destroyed"};
    report({{"event", "window-event"}, {"label", event.label}, {"kind", kNames[static_cast<int>(event.kind)]}});
    if (event.label == "tray-menu" && event.kind == desktop::WindowEventKind::FocusLost) varnel::hide_tray_menu();
  };
  setup.setup = [](desktop::AppHandle&) -> varnel::Status {
    if (auto dir = varnel::paths::log_dir()) {
      // A logging failure ends the setup, whereas having no log folder only skips logging.
      if (auto started = varnel::kit::init_logging(*dir, varnel::kit::kAppLogFilter); !started) {
        return started;
      }
    }
    // Each target only reports its name and performs no action. The lambda keeps the bare pointer,
    // which is fine for the string literals passed below.
    auto action = [](const char* name) { return [name] { report({{"event", "dispatched"}, {"action", name}}); }; };
    // Set before the hotkeys and the tray icon exist, so their first use already finds these
    // targets.
    varnel::set_dispatch_targets(
        {action("snip"), action("pin"), action("toggle-pins"), action("toggle-click-through"), action("preferences")});
    // A refused hotkey is reported but does not stop the setup, and the same goes for the menu
    // window below; only a failed tray icon does.
    auto hotkeys = varnel::register_hotkeys(varnel::settings_snapshot(*g_state).hotkeys);
    report({{"event", "hotkeys"},
            {"ok", static_cast<bool>(hotkeys)},
            {"error", hotkeys ? std::string() : hotkeys.error().debug_text()}});
    auto menu = varnel::build_tray_menu_window(varnel::kTrayMenuSpec);
    report({{"event", "tray-menu-built"}, {"ok", static_cast<bool>(menu)}});
    if (auto icon = varnel::create_tray_icon(); !icon) return icon;
    GIOChannel* input = g_io_channel_unix_new(0);
    // Added after the menu and the icon, so no request runs before they have been set up. The
    // watch holds its own reference, which is why the channel can be released right after.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    g_io_channel_unref(input);
    report({{"event", "ready"}});
    return varnel::ok();
  };
  // The exit code is kept while the icon is removed and the log flushed; flushing comes last so
  // that it also covers anything logged during the removal.
  const int code = desktop::run_app(std::move(setup));
  varnel::remove_tray_icon();
  varnel::kit::flush_logging(std::chrono::milliseconds(500));
  return code;
}
