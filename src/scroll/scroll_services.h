#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/page_records.h"

// What the application core asks of the scrolling capture. Every function may block; none runs on the main
// thread from the command table.
namespace varnel {

class ScrollState;  // mutex-protected; defined by the scrolling-capture code

// A new idle scrolling-capture state (nothing captured, no capture running, no stop or cancel request).
std::shared_ptr<ScrollState> new_scroll_state();

// Starts a scrolling capture of `region` (display-relative physical pixels) on that display; false when
// refused (no session, unknown display, a capture already running). Any thread.
bool scroll_start(const Rect& region, std::uint64_t display_id);

// The scroll page commands; each returns the JSON the page receives.
nlohmann::ordered_json snip_scroll_start(const ScrollStartRequest& request);
nlohmann::ordered_json snip_scroll_status();
nlohmann::ordered_json snip_scroll_thumbnail();
nlohmann::ordered_json snip_scroll_finish(const std::string& action);

}  // namespace varnel
