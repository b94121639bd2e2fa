/*
 * Answers the page's scroll commands from the shared ScrollState and the session port. Copy and
 * save both take a handle to the finished image under the state's mutex, let the lock go and only
 * then hand the pixels on, so slow output does not block status requests. A save leaves the
 * capture done, so it can be saved again or copied; a successful copy drops the image and returns
 * the phase to idle.
 */
#include "src/scroll/scroll_services.h"

#include "desktop/app.h"
#include "kit/logging.h"
#include "src/image/output.h"
#include "src/scroll/scroll_state.h"
#include "src/scroll/scroll_windows.h"
#include "src/scroll/session_port.h"

namespace varnel {
namespace {

constexpr const char* kTarget = "varnel_app_lib::scroll";

// The stitched image as the value the session's outputs take: it shares the record's pixels, copying none.
// None when it has no pixels (or fewer than its size claims).
std::optional<Image> stitched_image(std::shared_ptr<const RgbaImage> image) {
  // Four bytes per pixel. Starting the product with 4ULL keeps it in 64 bits: 20000 x 60000 pixels
  // need 4,800,000,000 bytes, more than 32 bits can hold.
  if (!image || image->width == 0 || image->height == 0 || image->pixels.size() < 4ULL * image->width * image->height) {
    return std::nullopt;
  }
  // The view must be made before the handle is moved into the result; that handle then keeps the
  // viewed pixels alive.
  const PixelView view = rgba_view(*image);
  return Image{view, std::move(image), nullptr};
}

// Parts that are not given are left out of the object rather than written as null.
nlohmann::ordered_json finish_result(bool handled, std::optional<bool> saved = std::nullopt,
                                     std::optional<std::string> path = std::nullopt,
                                     std::optional<std::string> error = std::nullopt) {
  nlohmann::ordered_json out;
  out["handled"] = handled;
  if (saved) out["saved"] = *saved;
  if (path) out["path"] = *path;
  if (error) out["error"] = *error;
  return out;
}

nlohmann::ordered_json scroll_save(const std::string& mode) {
  const SessionPort session = session_port();
  const auto state = installed_scroll_state();
  if (!state) return finish_result(false, std::nullopt, std::nullopt, "not-done");
  return scroll_save_image(*state, mode, session.save);
}

}  // namespace

nlohmann::ordered_json scroll_save_image(
    ScrollState& state, const std::string& mode,
    const std::function<SaveOutcome(const SaveImageRequest&, const Image&)>& save) {
  std::shared_ptr<const RgbaImage> image;
  Rect rect;
  std::uint64_t display_id = 0;
  {
    // The lock covers just the reading of the record, so it is not held while the save runs, which
    // may take as long as a dialog stays open.
    const std::lock_guard lock(state.mutex);
    const ScrollRecord& r = state.record;
    if (r.phase != ScrollPhase::Done || !r.image) {
      return finish_result(false, std::nullopt, std::nullopt, "not-done");
    }
    image = r.image;  // shared, not copied: the record keeps its own handle
    rect = r.request_rect.value_or(Rect{});
    display_id = r.display_id;
  }
  const std::optional<Image> stitched = stitched_image(std::move(image));
  if (!stitched) {
    // Reached after the lock above has been released, as in the copy.
    fail_scroll(state, "encode-failed");
    return finish_result(false, std::nullopt, std::nullopt, "encode-failed");
  }
  const SaveOutcome outcome =
      save(SaveImageRequest{std::nullopt, rect, static_cast<std::int64_t>(display_id), mode}, *stitched);
  // Here "saved" is present and false, while the not-done and encode-failed answers have no such
  // key.
  if (!outcome.saved) return finish_result(false, false, std::nullopt, "save-cancelled");
  // An empty path still counts as saved; the "path" key is then left out.
  return finish_result(true, true, outcome.path.empty() ? std::nullopt : std::optional(outcome.path));
}

std::shared_ptr<ScrollState> new_scroll_state() { return std::make_shared<ScrollState>(); }

bool scroll_start(const Rect& region, std::uint64_t display_id) { return scroll_start_capture(region, display_id); }

bool scroll_copy() {
  const SessionPort session = session_port();
  const auto state = installed_scroll_state();
  if (!state) return false;
  std::shared_ptr<const RgbaImage> image;
  Rect rect;
  std::uint64_t display_id = 0;
  {
    const std::lock_guard lock(state->mutex);
    ScrollRecord& r = state->record;
    // The copying flag stands in for the lock during the clipboard write: a second copy that
    // arrives meanwhile is refused instead of writing the same image twice.
    if (r.phase != ScrollPhase::Done || !r.image || r.copying) {
      VARNEL_WARN(kTarget, "scroll copy: no done image");
      return false;
    }
    // The image stays in the record until the clipboard has it.
    r.copying = true;
    image = r.image;
    rect = r.request_rect.value_or(Rect{});
    display_id = r.display_id;
  }
  // Every failure after the flag is set must call this, or later copies of this capture would be
  // refused. It locks the mutex itself, so the caller must not hold it.
  const auto release = [&] {
    const std::lock_guard lock(state->mutex);
    state->record.copying = false;
  };
  const std::optional<Image> stitched = stitched_image(std::move(image));
  if (!stitched) {
    release();
    fail_scroll(*state, "encode-failed");
    return false;
  }
  if (Status finished = session.finish_copy(*stitched, rect, display_id); !finished) {
    // On a failed write the image and the done phase stay as they are, so the user can copy again
    // or save instead.
    VARNEL_ERROR(kTarget, "scroll copy: clipboard write failed", kit::field("err", finished.error()));
    release();
    return false;
  }
  // Flag, image and phase change under one lock, so a reader does not see a done capture whose
  // image was just dropped. The phase is tested again because it may have changed while the lock
  // was free.
  const std::lock_guard lock(state->mutex);
  state->record.copying = false;
  state->record.image.reset();
  if (state->record.phase == ScrollPhase::Done) state->record.phase = ScrollPhase::Idle;
  return true;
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
  // Both branches are wrapped in the JSON type because the conditional needs one common type.
  out["reason"] = status.reason ? nlohmann::ordered_json(*status.reason) : nlohmann::ordered_json(nullptr);
  out["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json snip_scroll_status() {
  const SessionPort session = session_port();
  // Comes before the state lookup, so a status request counts as a heartbeat even when there is no
  // capture state.
  session.heartbeat();
  const auto state = installed_scroll_state();
  // A default view reads as idle with zero frames and no size, so the page gets the same shape of
  // answer.
  if (!state) return scroll_status_json(ScrollStatusView{});
  return scroll_status_json(scroll_snapshot(*state));
}

nlohmann::ordered_json snip_scroll_thumbnail() {
  const auto state = installed_scroll_state();
  // The page receives JSON null, both here and when there is no thumbnail.
  if (!state) return nullptr;
  std::optional<std::string> url = scroll_thumbnail(*state);
  if (!url) return nullptr;
  return *std::move(url);
}

nlohmann::ordered_json snip_scroll_finish(const std::string& action) {
  VARNEL_INFO(kTarget, "scroll finish", kit::field("action", action));
  if (action == "cancel") {
    // Cancel goes to the session as a whole, not just to the capture, and is answered as handled
    // in any case.
    session_port().cancel();
    return finish_result(true);
  }
  if (action == "stop") {
    const auto state = installed_scroll_state();
    // A capture whose engine is out with the session is still stopped: the engine delivers it right after its step,
    // so the page is told it was handled rather than trying a cancel that would throw the capture away.
    const bool stopping = state && request_stop(*state);
    if (!stopping) VARNEL_DEBUG(kTarget, "scroll stop: already delivered or not capturing");
    return finish_result(stopping);
  }
  // A refused or failed copy answers handled false without an error text; the reason is only in
  // the log or the capture's state.
  if (action == "copy") return finish_result(scroll_copy());
  if (action == "save-quick") return scroll_save("quick");
  if (action == "save-dialog") return scroll_save("dialog");
  VARNEL_WARN(kTarget, "scroll finish: unknown action", kit::field("action", action));
  return finish_result(false, std::nullopt, std::nullopt, "unknown-action");
}

}  // namespace varnel
