// The snip page commands whose answers the session code writes.
#include "src/snip/snip_services.h"

#include <optional>
#include <string>
#include <utility>

#include "desktop/clipboard.h"
#include "kit/logging.h"
#include "src/base/app_cells.h"
#include "src/base/e2e_report.h"
#include "src/base/window_labels.h"
#include "src/snip/reveal.h"
#include "src/snip/snip_choices.h"
#include "src/snip/snip_ocr.h"
#include "src/snip/snip_session_common.h"

namespace varnel {
namespace {

constexpr std::string_view kCommandsTarget = "varnel_app_lib::snip_commands";

}  // namespace

nlohmann::json snip_overlay_ready(std::int64_t display_id, std::optional<nlohmann::json> detail) {
  if (!application_ready()) return nullptr;
  if (const auto holder = managed_snip_holder()) snip_note_overlay_ready(*holder, overlay_label(display_id));
  // The text engine takes a second or more to load: loaded (or kept) while the user selects, a request has it.
  // Begun once the page has painted the frozen screen, so that it never competes with the way to that first paint,
  // and no later, since a user who selects at once should not wait for it.
  if (snip_current_settings().behavior.ocr_enabled) warm_text_recognition();
  e2e_report_append({{"event", "overlay-ready"},
                     {"displayId", display_id},
                     {"detail", detail ? std::move(*detail) : nlohmann::json(nullptr)}});
  if (snip_choices().reveal_on_ready) {
    const std::string label = overlay_label(display_id);
    if (take_pending_reveal(label)) reveal_overlay(label, RevealReason::Ready);
  }
  return nullptr;
}

nlohmann::json snip_debug_event(const std::string& name, std::optional<nlohmann::json> detail) {
  if (application_ready()) {
    if (const auto holder = managed_snip_holder()) snip_renderer_heartbeat(*holder);
  }
  nlohmann::json shown = detail ? std::move(*detail) : nlohmann::json(nullptr);
  if (e2e_report_enabled()) {
    e2e_report_append({{"event", "renderer-input"}, {"name", name}, {"detail", std::move(shown)}});
  } else {
    VARNEL_INFO(kCommandsTarget, "renderer-event", kit::field("event", name), kit::field("detail", shown.dump()));
  }
  return nullptr;
}

Result<nlohmann::json> snip_copy_color(const std::string& text) {
  if (!application_ready()) return nlohmann::json(nullptr);
  if (Status written = desktop::write_clipboard_text(text); !written) {
    // A colour that did not reach the clipboard is not reported as copied.
    VARNEL_ERROR(kCommandsTarget, "copy color failed", kit::field("err", written.error()));
    return fail(written.error());
  }
  e2e_report_append({{"event", "color-copied"}, {"text", text}});
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> snip_finish_copy(const SnipStateHolder& holder, Result<Image> image, Rect rect,
                                        std::int64_t display_id, std::optional<PixelProbe> probe) {
  if (!application_ready()) return nlohmann::json(nullptr);
  Status finished = snip_finish(
      holder, SnipFinishCopy{std::move(probe), std::move(image), rect, static_cast<std::uint64_t>(display_id)});
  if (!finished) return fail(finished.error());
  return nlohmann::json(nullptr);
}

}  // namespace varnel
