#include "src/capture/windows.h"

#include "src/capture/capture.h"

#include <string>

namespace varnel {

std::vector<MonitorInfo> monitors_from_displays(std::span<const DisplayInfo> displays) {
  std::vector<MonitorInfo> monitors;
  monitors.reserve(displays.size());
  for (const DisplayInfo& display : displays) {
    monitors.push_back(MonitorInfo{display.x, display.y, display.width, display.height,
                                   static_cast<std::uint64_t>(display_id_from_name(display.name)), display.scale});
  }
  return monitors;
}

std::vector<MonitorInfo> list_monitors() { return monitors_from_displays(list_displays()); }

// Editable targets keep the web view's own menu (copy, paste); everything else gets none. The listener runs in
// the capture phase and only cancels the default action, so the page's own listeners still see the event.
desktop::WindowBuilder& add_context_menu_guard(desktop::WindowBuilder& builder) {
  return builder.initialization_script(std::string(kContextMenuGuardScript));
}

}  // namespace varnel
