#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kit/result.h"
#include "src/app/page_records.h"

// What the snip session asks of the scrolling capture, filled in by the scrolling-capture code at start-up.
// Until then the session prewarms no HUD and has no capture to stop.
namespace varnel {

class ScrollState;

struct ScrollSessionHooks {
    // Builds the hidden scroll HUD for `region` (display-relative physical pixels) of that display in that
    // language. Main thread.
    std::function<Status(std::uint64_t display_id, const Rect& region, const std::string& language)> create_hud;
    // Stops a running capture and returns the record to idle when the snip session ends. Called with the snip
    // lock held; takes only the scroll lock.
    std::function<void(ScrollState& scroll)> stop_for_session_end;
};

// Replaces the hooks. Any thread.
void set_scroll_session_hooks(ScrollSessionHooks hooks);
// A copy of the current hooks (members empty when not filled in). Any thread.
ScrollSessionHooks scroll_session_hooks();

}  // namespace varnel
