#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/page_records.h"

// What the application core asks of the snip session: its managed state, its start, its watchers and its page
// commands. The session code owns the state's inside; the core only holds it.
namespace varnel {

class SnipState;    // mutex-protected; defined by the session code
class ScrollState;  // mutex-protected; defined by the scrolling-capture code

// The managed state of the snip session: one shared handle to the session record. Copyable; thread-safe.
struct SnipStateHolder {
    std::shared_ptr<SnipState> state;
};

// A new idle session record holding a new idle scrolling-capture state. Any thread.
std::shared_ptr<SnipStateHolder> new_snip_state_holder();

// What an overlay page receives for its display. Plain value.
struct FrozenScreen {
    std::int64_t display_id = 0;
    Rect bounds;
    double scale_factor = 1.0;
    std::int64_t physical_width = 0;
    std::int64_t physical_height = 0;
    std::string png_data_url;
    std::string language;
    std::vector<Rect> window_rects;
    std::optional<Rect> last_region;
    std::vector<std::string> history_images;
    struct Cursor {
        std::int64_t x = 0;
        std::int64_t y = 0;
    };
    std::optional<Cursor> cursor;
    bool ocr_enabled = true;
    bool frame_shot = false;
    std::string frame_shot_frame;
};

// How a session ends.
struct SnipFinishCopy {
    std::optional<PixelProbe> probe;
    std::string png_data_url;
    Rect rect;
    std::uint64_t display_id = 0;
};
struct SnipFinishSaved {
    std::string path;
    std::string format;
    Rect rect;
    std::uint64_t display_id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct SnipFinishCancel {};
using SnipFinish = std::variant<SnipFinishCopy, SnipFinishSaved, SnipFinishCancel>;

// Starts a session unless one is active (the "snip" action). Any thread.
void trigger_snip(const SnipStateHolder& holder);

// Body of the "snip-watchdog" thread; never returns.
void run_snip_watchdog();

// Body of one focus-loss watcher thread: polls every `interval` and cancels the session when its overlays lost
// the focus; ends by itself.
void watch_overlay_blur(std::chrono::milliseconds interval);

// Whether a session is active, read under the session lock. Any thread.
bool snip_session_active(const SnipStateHolder& holder);

// The frozen screen the current session keeps for that display, or none. Any thread.
std::optional<FrozenScreen> snip_get_frozen(const SnipStateHolder& holder, std::int64_t display_id);

// Stamps the renderer heartbeat of an active session. Any thread.
void snip_renderer_heartbeat(const SnipStateHolder& holder);

// Ends the current session with that kind. Any thread.
void snip_finish(const SnipStateHolder& holder, SnipFinish kind);

// The snip page commands whose answers the session code writes (the cursor move is the capture code's
// snip_move_cursor). Each returns the JSON the page receives.
// Main-thread commands:
nlohmann::json snip_overlay_ready(std::int64_t display_id, std::optional<nlohmann::json> detail);
nlohmann::json snip_debug_event(const std::string& name, std::optional<nlohmann::json> detail);
nlohmann::json snip_copy_color(const std::string& text);
nlohmann::json snip_finish_copy(const SnipStateHolder& holder, std::string png_data_url, Rect rect,
                                std::int64_t display_id, std::optional<PixelProbe> probe);
}  // namespace varnel
