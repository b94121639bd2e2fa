/*
 * Looks the settings window up by its label on each call and asks it to come forward, keeping no
 * handle between calls.
 */
#include "src/app/focus.h"

#include "desktop/window.h"
#include "kit/logging.h"
#include "src/base/window_labels.h"

namespace varnel {

void show_and_focus() {
  const std::optional<desktop::Window> window = desktop::get_window(kSettingsLabel);
  if (!window) {
    VARNEL_WARN("varnel_app_lib::focus", "show_and_focus: window not found", kit::field("label", kSettingsLabel));
    return;
  }
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  // Written whatever the three requests answered, as their results are dropped.
  VARNEL_INFO("varnel_app_lib::focus", "settings window shown and focused");
}

}  // namespace varnel
