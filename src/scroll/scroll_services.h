#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/base/page_records.h"
#include "src/scroll/scroll_records.h"
#include "src/base/pixel_view.h"

// What the application core asks of the scrolling capture. Every function may block; none runs on the main
// thread from the command table.
namespace varnel {

class ScrollState;  // mutex-protected; defined by the scrolling-capture code

// A new idle scrolling-capture state (nothing captured, no capture running, no stop or cancel request).
std::shared_ptr<ScrollState> new_scroll_state();

// Starts a scrolling capture of `region` (display-relative physical pixels) on that display; false when
// refused (no session, unknown display, a capture already running). Any thread.
bool scroll_start(const Rect& region, std::uint64_t display_id);

// The outcome of the last engine step as snip_scroll_status reports it.
struct ScrollLastStep {
  std::string kind;  // "progress", "no_progress", "gap", "max_length", "max_frames", "source_failed", "scroll_failed"
  std::int64_t dy = 0;
  std::uint64_t frames = 0;
  std::uint64_t height = 0;
};

// What snip_scroll_status answers. Plain value.
struct ScrollStatusView {
  std::string phase = "idle";  // "idle", "capturing", "done", "cancelled" or "error"
  std::uint64_t frames = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool ready = false;
  std::optional<ScrollLastStep> last_step;
  std::optional<std::string> reason;
  std::optional<std::string> error;
};

// The status as the page receives it: phase, frames, width, height, ready, lastStep {kind, dy, frames, height}
// (only when there is one), reason and error (null when none), in this order. Pure.
nlohmann::ordered_json scroll_status_json(const ScrollStatusView& status);

// The save of the done capture held by `state` (the work of snip_scroll_finish's "save-quick" and "save-dialog"):
// the image is handed to `save` (save_snip_image with the mode) as an image value sharing the record's pixels.
// Answers {"handled", "saved", "path", "error"} as snip_scroll_finish does; an image without pixels puts the
// capture in the error phase ("encode-failed"). Blocking; takes the scroll lock only to read and change the state.
nlohmann::ordered_json scroll_save_image(ScrollState& state, const std::string& mode,
                                         const std::function<SaveOutcome(const SaveImageRequest&, const Image&)>& save);

// The scroll page commands; each returns the JSON the page receives.
nlohmann::ordered_json snip_scroll_start(const ScrollStartRequest& request);
nlohmann::ordered_json snip_scroll_status();
nlohmann::ordered_json snip_scroll_thumbnail();
nlohmann::ordered_json snip_scroll_finish(const std::string& action);

}  // namespace varnel
