// Stand-in until the snip session lands: no session ever starts, so the watchers have nothing to watch and the
// session commands answer as they do outside a session.
#include "src/snip/snip_services.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "kit/logging.h"
#include "src/app/e2e_report.h"
#include "src/scroll/scroll_services.h"

namespace varnel {

class SnipState {
 public:
    std::mutex mutex;
    bool active = false;
    std::shared_ptr<ScrollState> scroll;
};

std::shared_ptr<SnipStateHolder> new_snip_state_holder() {
    auto state = std::make_shared<SnipState>();
    state->scroll = new_scroll_state();
    return std::make_shared<SnipStateHolder>(SnipStateHolder{std::move(state)});
}

void trigger_snip(const SnipStateHolder& /*holder*/) {
    VARNEL_INFO("varnel_app_lib::snip", "snip requested: screen capture is not available in this build");
}

void run_snip_watchdog() {
    while (true) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

void watch_overlay_blur(std::chrono::milliseconds interval) {
    // With no session the watcher ends after its first wait.
    std::this_thread::sleep_for(interval);
}

bool snip_session_active(const SnipStateHolder& holder) {
    if (!holder.state) {
        return false;
    }
    const std::lock_guard lock(holder.state->mutex);
    return holder.state->active;
}

std::optional<FrozenScreen> snip_get_frozen(const SnipStateHolder& /*holder*/, std::int64_t /*display_id*/) {
    return std::nullopt;
}

void snip_renderer_heartbeat(const SnipStateHolder& /*holder*/) {}

void snip_finish(const SnipStateHolder& /*holder*/, SnipFinish /*kind*/) {}

nlohmann::json snip_overlay_ready(std::int64_t display_id, std::optional<nlohmann::json> detail) {
    e2e_report_append({{"event", "overlay-ready"},
                       {"displayId", display_id},
                       {"detail", detail ? std::move(*detail) : nlohmann::json(nullptr)}});
    return nullptr;
}

nlohmann::json snip_debug_event(const std::string& name, std::optional<nlohmann::json> detail) {
    nlohmann::json shown = detail ? std::move(*detail) : nlohmann::json(nullptr);
    const char* report = std::getenv("E2E_REPORT");
    if (report != nullptr && *report != '\0') {
        e2e_report_append({{"event", "renderer-input"}, {"name", name}, {"detail", std::move(shown)}});
    } else {
        VARNEL_INFO("varnel_app_lib::snip", "renderer-event", kit::field("event", name),
                    kit::field("detail", shown.dump()));
    }
    return nullptr;
}

nlohmann::json snip_copy_color(const std::string& /*text*/) { return nullptr; }

nlohmann::json snip_finish_copy(const SnipStateHolder& /*holder*/, std::string /*png_data_url*/, Rect /*rect*/,
                                std::int64_t /*display_id*/, std::optional<PixelProbe> /*probe*/) {
    return nullptr;
}

}  // namespace varnel
