#include "src/app/focus.h"

#include "desktop/window.h"
#include "kit/logging.h"

namespace varnel {

void show_and_focus() {
  const std::optional<desktop::Window> window = desktop::get_window("settings");
  if (!window) {
    VARNEL_WARN("varnel_app_lib::focus", "show_and_focus: window not found", kit::field("label", "settings"));
    return;
  }
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace varnel
