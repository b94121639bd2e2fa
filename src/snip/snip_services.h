#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/result.h"
#include "src/base/page_records.h"
#include "src/capture/frozen_png.h"
#include "src/capture/frozen_rgba.h"
#include "src/image/output.h"
#include "src/snip/snip_records.h"

// What the application core and the other subsystems ask of the snip session: its managed state, its start, its
// watchers, its page commands and the accessors the save and scroll code use. The session code owns the
// state's inside; the core only holds it.
namespace varnel {

class SnipState;  // mutex-protected; defined by the session code (src/snip/snip_state.h)

// The managed state of the snip session: one shared handle to the session record. Copyable; thread-safe.
struct SnipStateHolder {
  std::shared_ptr<SnipState> state;
};

// A new idle session record. Any thread.
std::shared_ptr<SnipStateHolder> new_snip_state_holder();

// What an overlay page receives for its display. Plain value; the frozen image is shared, not copied, between
// the session record and the answers made from it.
struct FrozenScreen {
  std::int64_t display_id = 0;
  Rect bounds;  // global physical pixels
  double scale_factor = 1.0;
  std::int64_t physical_width = 0;
  std::int64_t physical_height = 0;
  std::shared_ptr<FrozenPng> png;  // written when first asked for; null is written as ""
  // The same image as it was read (4 bytes a pixel: blue, green, red, unused; rows physical_width * 4 bytes
  // apart), shared with the overlay window that shows it; null when only the PNG is known. Not in the JSON.
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  // The same pixels as the page takes them, written while its window is built; null when no pixels are kept.
  std::shared_ptr<FrozenRgba> rgba;
  std::string language;
  std::vector<Rect> window_rects;  // relative to this display, clipped to the image, front to back
  std::optional<Rect> last_region;
  std::vector<std::string> history_images;  // URLs of the program's own scheme, oldest first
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
  // The image to copy, or why its adapter could not decode it (the copy then fails with that text, the session
  // staying open).
  Result<Image> image;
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

// Starts a session unless one is active (the "snip" action): marks it active and starts the snip thread, which
// freezes the displays and posts the overlay creation. Any thread.
void trigger_snip(const SnipStateHolder& holder);

// Body of the "snip-watchdog" thread; never returns.
void run_snip_watchdog();

// Body of one focus-loss watcher thread: polls every `interval` and cancels the session when its overlays lost
// the focus; ends by itself.
void watch_overlay_blur(std::chrono::milliseconds interval);

// Ends the active session with that kind; a request without an active session does nothing. Any thread; the
// clipboard write of a copy runs on the main thread (waited for when called elsewhere). The snip lock is never
// held while waiting for the main thread. A Copy whose image does not decode or cannot be put on the clipboard
// fails with the reason and leaves the session open.
Status snip_finish(const SnipStateHolder& holder, SnipFinish kind);

// A new history size in force: every display's history keeps at most its newest `limit` images, at once, and the
// files of the others are removed. Any thread; the files go after the snip lock is released.
void snip_apply_history_size(const SnipStateHolder& holder, std::int64_t limit);

// Accessors; each takes the snip lock briefly and nothing else. Any thread.
bool snip_session_active(const SnipStateHolder& holder);
void set_snip_scroll_flag(const SnipStateHolder& holder, bool value);
void clear_snip_dialog_flag(const SnipStateHolder& holder);
// The save path's start: sets dialog_open and answers true when a session is active and no save of it runs.
bool snip_try_begin_save(const SnipStateHolder& holder);
// The overlay labels of the active session, in creation order; none when no session is active.
std::optional<std::vector<std::string>> snip_active_overlay_labels(const SnipStateHolder& holder);

// The frozen screen the current session keeps for that display, or none. Any thread.
std::optional<FrozenScreen> snip_get_frozen(const SnipStateHolder& holder, std::int64_t display_id);
// The same as the JSON text of the page's answer ("null" when none), written without copying the image twice.
std::string snip_get_frozen_text(const SnipStateHolder& holder, std::int64_t display_id);

// The frozen screen of that display as the page boots with it: its JSON without the PNG (pngDataUrl "") and its
// pixels as read; none without a session, for an unknown display or one whose pixels are not kept. Any thread.
struct FrozenPixels {
  nlohmann::json screen;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // BGRX, width * 4 bytes a row
  std::size_t width = 0;
  std::size_t height = 0;
  std::shared_ptr<FrozenRgba> rgba;  // the pixels as RGBA in shared memory; null: converted on request
};
std::optional<FrozenPixels> snip_get_frozen_pixels(const SnipStateHolder& holder, std::int64_t display_id);

// The frozen screen under `region` (global physical pixels) as RGBA; none when the region leaves the display that
// holds it or only the PNG of it is known. Any thread.
std::optional<RgbaImage> snip_frozen_region(const SnipStateHolder& holder, const Rect& region);
// The region (display-relative physical pixels) and display of the last capture, if any. Takes the snip lock.
std::optional<std::pair<Rect, std::uint64_t>> snip_last_capture(const SnipStateHolder& holder);
// Stamps the renderer heartbeat of an active session (ignored when SnipChoices::renderer_signs_heard is off). Any
// thread.
void snip_renderer_heartbeat(const SnipStateHolder& holder);
// The scroll HUD's heartbeat: refreshes the session's only while the HUD serves it (a scrolling capture runs, or an
// overlay page has started). The HUD is prewarmed beside overlays whose pages may never start; its polls must not
// keep such a session open past the watchdog.
void snip_hud_heartbeat(const SnipStateHolder& holder);
// The page of the overlay `label` reported ready: it has started (see SnipState::ready_overlays).
void snip_note_overlay_ready(const SnipStateHolder& holder, const std::string& label);

// The snip page commands whose answers the session code writes (the cursor move is the capture code's
// snip_move_cursor). Each returns the JSON the page receives. Main thread.
nlohmann::json snip_overlay_ready(std::int64_t display_id, std::optional<nlohmann::json> detail);
nlohmann::json snip_debug_event(const std::string& name, std::optional<nlohmann::json> detail);
// Fails when the text did not reach the clipboard (the page must not tell the user it was copied).
Result<nlohmann::json> snip_copy_color(const std::string& text);
// Fails (the page's promise rejects) when the copy did not reach the clipboard; the session then stays open.
// `image` is as its adapter read it (see SnipFinishCopy).
Result<nlohmann::json> snip_finish_copy(const SnipStateHolder& holder, Result<Image> image, Rect rect,
                                        std::int64_t display_id, std::optional<PixelProbe> probe);
}  // namespace varnel
