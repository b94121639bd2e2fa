// Test host of the application's command table: the real table, access rules and managed states behind the
// framework, with one overlay window built with the context-menu guard. Its page reports through the command
// "report"; every line goes to standard output as JSON.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "desktop/app.h"
#include "src/app/commands.h"
#include "src/app/packaged_context.h"
#include "src/app/subsystem_ports.h"
#include "src/app/test_mode.h"
#include "src/scroll/scroll_services.h"
#include "src/base/config.h"
#include "src/pin/pin_services.h"
#include "src/snip/snip_services.h"
#include "src/sync/sync_services.h"
#include "src/capture/windows.h"
#include "tests/support/host_assets.h"

namespace {

void report(const nlohmann::json& line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::cout << line.dump() << std::endl;
}

}  // namespace

int main() {
  desktop::AppHandle app;
  varnel::manage_app_state(app, varnel::load_config(), std::nullopt);

  desktop::AppSetup setup;
  setup.context = varnel::packaged_context();
  setup.assets = varnel::test_support::folder_assets("app_table_host", VARNEL_TEST_PAGES_DIR, false);
  setup.context.windows.clear();
  setup.access = varnel::command_access_policy();
  setup.access.allow_prefix("overlay-", {"report"});
  setup.command_handler = [](desktop::PageCall& call) {
    if (call.command == "report") {
      nlohmann::json line = call.args;
      line["label"] = call.label;
      report(line);
      call.responder.resolve(nullptr);
      return true;
    }
    return varnel::handle_page_command(call);
  };
  setup.setup = [](desktop::AppHandle&) -> varnel::Status {
    report({{"event", "expected"},
            {"notFound", desktop::not_found_error("Snip_get_frozen")},
            {"notFoundBlank", desktop::not_found_error("snip_get_frozen ")},
            {"denied", desktop::access_denied_error("settings_save", "overlay-5")},
            {"deniedHud", desktop::access_denied_error("snip_scroll_status", "overlay-5")}});
    desktop::WindowBuilder builder("overlay-5", "/probe/index.html");
    builder.title("overlay-5").inner_size(400, 300).focused(false);
    auto window = varnel::add_context_menu_guard(builder).build();
    if (!window) {
      return varnel::fail(window.error());
    }
    return varnel::ok();
  };
  return desktop::run_app(std::move(setup));
}
