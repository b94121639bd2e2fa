// Test host of the pins: the real pin code, command table and pin-host window, with a test page that draws each
// pin as a plain picture at its bounds. Reads one JSON call per line from standard input ({"call": name, ...args})
// and writes one JSON line per answer, and per snapshot the page received, to standard output.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/app.h"
#include "desktop/main_thread.h"
#include "src/base/app_cells.h"
#include "src/app/commands.h"
#include "src/app/packaged_context.h"
#include "src/app/subsystem_ports.h"
#include "src/app/test_mode.h"
#include "src/scroll/scroll_services.h"
#include "src/base/config.h"
#include "src/pin/pin_services.h"
#include "src/snip/snip_services.h"
#include "src/sync/sync_services.h"
#include "tests/support/host_assets.h"

namespace {

// Answers come from the main thread as well as from detached worker threads, so the lock keeps two
// JSON lines from mixing; std::endl flushes, which lets a program reading the pipe see each line
// at once.
void print(const nlohmann::json& line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::cout << line.dump() << std::endl;
}

// The callers dereference the result unchecked, so the holder must be registered before the first
// request is read.
std::shared_ptr<varnel::PinStateHolder> pins() { return desktop::AppHandle{}.state<varnel::PinStateHolder>(); }

// Runs one call; blocking ones (replacements, export) on a thread of their own, the rest on the main thread.
void run_call(const nlohmann::json& in) {
  // Later reads use in["id"] and the like on a const value, where a missing key is not filled in,
  // so a request must carry every field its branch reads. Only "call" may be absent: it becomes ""
  // and ends in the "unknown call" answer.
  const std::string call = in.value("call", "");
  // Holds its own copy of the name, because the threads and the posted task below run after
  // run_call has returned. Answers carry only this name, and those from threads can overtake
  // others, so two overlapping calls of one name cannot be told apart.
  const auto answer = [call](nlohmann::json value) { print({{"event", "answer"}, {"call", call}, {"value", value}}); };
  if (call == "pin_host_replace_from_url") {
    std::thread([in, answer] { answer(varnel::pin_host_replace_from_url(in["id"], in["url"])); }).detach();
    return;
  }
  if (call == "pin_host_replace_from_clipboard") {
    std::thread([in, answer] { answer(varnel::pin_host_replace_from_clipboard(in["id"])); }).detach();
    return;
  }
  if (call == "pin_host_replace_from_path") {
    std::thread([in, answer] { answer(varnel::pin_host_replace_from_path(in["id"], in["path"])); }).detach();
    return;
  }
  if (call == "pin_host_export_image") {
    std::thread([in, answer] {
      // If the data URL yields no pixels, the && stops there: the answer is false and nothing is
      // exported.
      const auto pixels = varnel::pin_export_pixels_of_data_url(in["pngDataUrl"].get<std::string>());
      answer(pixels && varnel::pin_host_export_image(in["id"], *pixels, in["mode"]));
    }).detach();
    return;
  }
  (void)desktop::post([in, call, answer] {
    if (call == "pin_start") {
      varnel::pin_start(*pins());
      answer(nullptr);
    } else if (call == "toggle_pins") {
      varnel::toggle_pins(*pins());
      answer(nullptr);
    } else if (call == "toggle_click_through") {
      varnel::toggle_click_through(*pins());
      answer(nullptr);
    } else if (call == "unpin_all") {
      for (const std::string& id : varnel::open_pin_ids_by_z(*pins())) varnel::close_pin(*pins(), id, false);
      answer(nullptr);
    } else if (call == "pin_host_move_by") {
      answer(varnel::pin_host_move_by(in["id"], in["dx"], in["dy"], std::nullopt));
    } else if (call == "pin_host_transform") {
      answer(varnel::pin_host_transform(in["id"], in["action"]));
    } else if (call == "pin_host_menu_rects") {
      std::vector<varnel::Rect> rects;
      // All rectangles go over in one call, and an empty list is passed on as an empty vector.
      for (const auto& r : in["rects"]) rects.push_back({r["x"], r["y"], r["width"], r["height"]});
      answer(varnel::pin_host_menu_rects(rects));
    } else if (call == "pin_host_get_snapshot") {
      answer(varnel::pin_host_get_snapshot());
    } else {
      answer("unknown call");
    }
  });
}

}  // namespace

int main() {
  desktop::AppHandle app;
  varnel::manage_app_state(app, varnel::load_config(), std::nullopt);

  desktop::AppSetup setup;
  setup.context = varnel::packaged_context();
  setup.assets = varnel::test_support::folder_assets("pins_host", VARNEL_TEST_PAGES_DIR, false);
  // None of the windows configured in the package is opened by this host.
  setup.context.windows.clear();
  setup.access = varnel::command_access_policy();
  setup.access.allow("pin-host", {"report"});
  // "report" is taken here before the application's command table sees it; its arguments are
  // printed unchanged, so the test page decides the shape of that line.
  setup.command_handler = [](desktop::PageCall& call) {
    if (call.command == "report") {
      print(call.args);
      call.responder.resolve(nullptr);
      return true;
    }
    return varnel::handle_page_command(call);
  };
  setup.setup = [](desktop::AppHandle& handle) -> varnel::Status {
    varnel::set_pin_app_handle(handle);
    // getline blocks, so reading has a thread of its own and the main loop stays free. At end of
    // input only this thread ends; the program keeps running.
    std::thread([] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty()) run_call(nlohmann::json::parse(line));
      }
    }).detach();
    print({{"event", "ready"}});
    return varnel::ok();
  };
  return desktop::run_app(std::move(setup));
}
