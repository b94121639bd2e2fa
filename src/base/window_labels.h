#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/base/command_row.h"

// The labels of the program's windows, named once for the code that builds, finds or closes a window and for the
// page-command rows (the windows whose pages may call a command).
namespace varnel {

// One overlay per display while a capture runs: the prefix and the display id ("overlay-1").
inline constexpr const char* kOverlayLabelPrefix = "overlay-";
inline constexpr const char* kScrollHudLabel = "scroll-hud";
inline constexpr const char* kScrollShadeLabel = "scroll-shade";
inline constexpr const char* kPinHostLabel = "pin-host";
inline constexpr const char* kSettingsLabel = "settings";
inline constexpr const char* kTrayMenuLabel = "tray-menu";
inline constexpr const char* kPrintLabel = "print";

// The overlay of that display.
inline std::string overlay_label(std::int64_t display_id) { return kOverlayLabelPrefix + std::to_string(display_id); }
inline bool is_overlay_label(std::string_view label) { return label.starts_with(kOverlayLabelPrefix); }

// The windows of the page-command rows.
inline constexpr CommandWindow kOverlays[] = {{kOverlayLabelPrefix, true}};
inline constexpr CommandWindow kScrollHud[] = {{kScrollHudLabel}};
inline constexpr CommandWindow kPinHost[] = {{kPinHostLabel}};
inline constexpr CommandWindow kSettings[] = {{kSettingsLabel}};
inline constexpr CommandWindow kTrayMenu[] = {{kTrayMenuLabel}};
inline constexpr CommandWindow kSettingsAndTrayMenu[] = {{kSettingsLabel}, {kTrayMenuLabel}};
// Every page of a capture: the overlays, the scroll HUD and the pin host.
inline constexpr CommandWindow kCapturePages[] = {{kOverlayLabelPrefix, true}, {kScrollHudLabel}, {kPinHostLabel}};

}  // namespace varnel
