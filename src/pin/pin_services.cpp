// Stand-in until the pins land: the store never holds a pin, so the pin actions find nothing to show, close or
// move, and the host page receives an empty snapshot.
#include "src/pin/pin_services.h"

#include <cctype>
#include <functional>
#include <mutex>
#include <string_view>

#include "desktop/app.h"
#include "desktop/clipboard.h"
#include "kit/logging.h"
#include "src/app/config.h"
#include "src/app/e2e_report.h"

namespace varnel {

// The header only forward-declares this class, so the definition has to stand before the
// make_shared below, which needs the complete type.
class PinState {
 public:
    std::mutex mutex;
    // Read and written under `mutex`; a new store starts with the pins shown.
    bool hidden = false;
};

// The holder and the state inside it are shared separately: a copied PinStateHolder still points
// at the same mutex and flag, so a toggle through one copy is seen through the others.
std::shared_ptr<PinStateHolder> new_pin_state_holder() {
    return std::make_shared<PinStateHolder>(PinStateHolder{std::make_shared<PinState>()});
}

void pin_start(const PinStateHolder& /*holder*/) {
    VARNEL_INFO("varnel_app_lib::pin", "pin start requested");
}

// The new value is copied out while the lock is held, so the report written after the unlock
// carries what this call set, even if another thread toggles in between. Two calls in a row report
// true, then false.
void toggle_pins(const PinStateHolder& holder) {
    bool hidden = false;
    {
        const std::lock_guard lock(holder.state->mutex);
        holder.state->hidden = !holder.state->hidden;
        hidden = holder.state->hidden;
    }
    e2e_report_append({{"event", "pins-visibility"}, {"hidden", hidden}, {"count", 0}, {"sharedHost", true}});
}

void toggle_click_through(const PinStateHolder& /*holder*/) {}

void close_pin(const PinStateHolder& /*holder*/, const std::string& /*id*/, bool /*destroy*/) {}

void pin_host_closed(const PinStateHolder& /*holder*/) {
    e2e_report_append({{"event", "pin-host-closed"}, {"count", 0}});
}

std::vector<std::string> open_pin_ids_by_z(const PinStateHolder& /*holder*/) { return {}; }

nlohmann::ordered_json pin_host_get_snapshot() {
    nlohmann::ordered_json bounds;
    bounds["x"] = 0;
    bounds["y"] = 0;
    bounds["width"] = 0;
    bounds["height"] = 0;
    nlohmann::ordered_json snapshot;
    snapshot["hostBounds"] = bounds;
    // A default-constructed JSON value is null, so the empty array is set explicitly; the page can
    // then iterate over "pins" without a null check.
    snapshot["pins"] = nlohmann::ordered_json::array();
    // The application state may not be there yet; the default language is used then, so "language"
    // is filled in either way.
    const auto app_state = desktop::AppHandle{}.state<AppState>();
    snapshot["language"] = app_state ? settings_snapshot(*app_state).language : default_settings().language;
    return snapshot;
}

nlohmann::json pin_host_ready() {
    e2e_report_append({{"event", "pin-host-ready"}});
    return nullptr;
}

void pin_host_activate(const std::string& /*id*/) {}

nlohmann::json pin_host_move_by(const std::string& /*id*/, double /*dx*/, double /*dy*/, std::optional<bool> /*snap*/) {
    return nullptr;
}

nlohmann::json pin_host_resize_by(const std::string& /*id*/, const std::string& /*edge*/, double /*dx*/,
                                  double /*dy*/) {
    return nullptr;
}

nlohmann::json pin_host_pointer_at(double /*x*/, double /*y*/) { return nullptr; }

nlohmann::json pin_host_transform(const std::string& /*id*/, const nlohmann::json& /*action*/) { return nullptr; }

nlohmann::json pin_host_toggle_thumbnail(const std::string& /*id*/) { return nullptr; }

nlohmann::json pin_host_close(const std::string& /*id*/) { return nullptr; }

nlohmann::json pin_host_destroy(const std::string& /*id*/) { return nullptr; }

bool pin_host_replace_from_clipboard(const std::string& /*id*/) { return false; }

bool pin_host_replace_from_path(const std::string& /*id*/, const std::string& /*path*/) { return false; }

bool pin_host_replace_from_url(const std::string& /*id*/, const std::string& /*url*/) { return false; }

bool pin_host_export_image(const std::string& /*id*/, const std::string& /*png_data_url*/,
                           const std::string& /*mode*/) {
    return false;
}

// Only the start of the text is tested: "#" alone passes and so does "RGB(1,2,3)", while
// "rgba(1,2,3,1)" fails because its first four characters are "rgba". An empty or shorter text is
// no error, since substr(0, 4) just yields what is there.
bool accepted_color_text(std::string_view text) {
    if (text.starts_with("#")) {
        return true;
    }
    std::string head(text.substr(0, 4));
    for (char& c : head) {
        // std::tolower is undefined for negative values other than EOF, which a plain char can
        // hold for non-ASCII bytes; hence the cast to unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return head == "rgb(";
}

// The answer is null on every path, so the caller cannot tell a refused text from a failed write
// or a success; the log and the e2e report make the difference visible.
nlohmann::json pin_host_color_copied_with(const std::string& text,
                                          const std::function<Status(std::string_view)>& write_clipboard) {
    if (!accepted_color_text(text)) {
        return nullptr;
    }
    // A colour that did not reach the clipboard is not reported as copied.
    if (Status written = write_clipboard(text); !written) {
        VARNEL_ERROR("varnel_app_lib::pin_commands", "pin host copy color failed", kit::field("err", written.error()));
        return nullptr;
    }
    e2e_report_append({{"event", "shared-pin-color-copied"}, {"text", text}});
    return nullptr;
}

nlohmann::json pin_host_color_copied(const std::string& text) {
    return pin_host_color_copied_with(text, [](std::string_view t) { return desktop::write_clipboard_text(t); });
}

nlohmann::json pin_host_on_closed() { return nullptr; }

}  // namespace varnel
