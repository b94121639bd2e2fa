#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/window.h"
#include "src/capture/display_geometry.h"

// Window helpers that several subsystems share.
namespace varnel {

// One active display for window placement, in global physical pixels.
struct MonitorInfo {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint64_t id = 0;  // the display id of overlay labels, frozen screens and page requests
  double scale = 1.0;    // physical pixels per logical unit
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// The displays in the given order, each with its bounds, scale and the id derived from its name. Pure.
std::vector<MonitorInfo> monitors_from_displays(std::span<const DisplayInfo> displays);

// The active displays in the order of the display list; empty when there are none. Any thread.
std::vector<MonitorInfo> list_monitors();

// The page script that cancels the context menu everywhere except on input fields, text areas and editable
// content.
inline constexpr std::string_view kContextMenuGuardScript = R"JS((function () {
  document.addEventListener("contextmenu", function (event) {
    var target = event.target;
    if (target instanceof HTMLElement &&
        (target.isContentEditable || target.tagName === "INPUT" || target.tagName === "TEXTAREA")) {
      return;
    }
    event.preventDefault();
  }, true);
})();)JS";

// Adds the context-menu guard as an initialization script of the main frame; nothing else changes. Any thread.
desktop::WindowBuilder& add_context_menu_guard(desktop::WindowBuilder& builder);

}  // namespace varnel
