// Stand-in until the scrolling capture lands: no capture ever runs, so every start is refused and the status
// stays idle.
#include "src/scroll/scroll_services.h"

#include <mutex>

#include "kit/logging.h"

namespace varnel {

class ScrollState {
 public:
    std::mutex mutex;
};

std::shared_ptr<ScrollState> new_scroll_state() { return std::make_shared<ScrollState>(); }

bool scroll_start(const Rect& /*region*/, std::uint64_t display_id) {
    VARNEL_INFO("varnel_app_lib::scroll", "scroll start: no active snip session",
                kit::field("display_id", display_id));
    return false;
}

nlohmann::ordered_json snip_scroll_start(const ScrollStartRequest& request) {
    nlohmann::ordered_json answer;
    answer["started"] = scroll_start(request.rect, request.display_id);
    return answer;
}

nlohmann::ordered_json scroll_status_json(const ScrollStatusView& status) {
    nlohmann::ordered_json out;
    out["phase"] = status.phase;
    out["frames"] = status.frames;
    out["width"] = status.width;
    out["height"] = status.height;
    out["ready"] = status.ready;
    if (status.last_step) {
        nlohmann::ordered_json step;
        step["kind"] = status.last_step->kind;
        step["dy"] = status.last_step->dy;
        step["frames"] = status.last_step->frames;
        step["height"] = status.last_step->height;
        out["lastStep"] = std::move(step);
    }
    out["reason"] = status.reason ? nlohmann::ordered_json(*status.reason) : nlohmann::ordered_json(nullptr);
    out["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json snip_scroll_status() { return scroll_status_json(ScrollStatusView{}); }

nlohmann::ordered_json snip_scroll_thumbnail() { return nullptr; }

nlohmann::ordered_json snip_scroll_finish(const std::string& action) {
    nlohmann::ordered_json result;
    if (action == "cancel") {
        result["handled"] = true;
    } else if (action == "stop" || action == "copy") {
        result["handled"] = false;
    } else if (action == "save-quick" || action == "save-dialog") {
        result["handled"] = false;
        result["error"] = "not-done";
    } else {
        VARNEL_WARN("varnel_app_lib::scroll", "scroll finish: unknown action", kit::field("action", action));
        result["handled"] = false;
        result["error"] = "unknown-action";
    }
    return result;
}

}  // namespace varnel
