#pragma once

// The session record behind the snip lock and the pure steps of a session that work on plain values: building
// the frozen screens, the history, the timeout texts.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/page_records.h"
#include "src/capture/capture.h"
#include "src/capture/history_images.h"
#include "src/snip/snip_services.h"

namespace varnel {

// One session at a time and the memories that outlive it. Every field is guarded by `mutex` (the snip lock).
// Lock order: the pin lock before it, the scroll lock after it; nothing that waits for the main thread runs
// while it is held.
class SnipState {
 public:
  std::mutex mutex;
  bool active = false;
  // Told when a session begins, so the watchdog sleeps while the app is at rest.
  std::condition_variable session_began;
  bool dialog_open = false;
  bool scroll_active = false;
  // A copy is writing the clipboard outside the lock; other finishes wait for its outcome (see snip_finish).
  bool copy_in_progress = false;
  // A cancel that arrived during such a copy; carried out when the copy fails.
  bool cancel_after_copy = false;
  std::optional<std::chrono::steady_clock::time_point> last_heartbeat;
  std::vector<FrozenScreen> displays;
  std::vector<std::string> overlay_labels;
  // The overlays whose page has reported ready in this session: only a page that has started runs its heartbeat
  // timer, so only such a page's late heartbeat may be taken for a slow one (see the watchdog).
  std::vector<std::string> ready_overlays;
  // The overlays whose page the watchdog has loaded anew in this session (once each).
  std::vector<std::string> reloaded_overlays;
  std::optional<std::pair<Rect, std::uint64_t>> last_capture;
  std::map<std::uint64_t, Rect> last_regions;
  std::map<std::uint64_t, std::vector<std::shared_ptr<HistoryImage>>> history;
};

// What the session start reads of the settings.
struct SessionSettings {
  std::string language = "en";
  bool ocr_enabled = true;
  bool frame_shot = false;
  std::string frame_shot_frame = "macbook";
};

// The windows of other applications as seen from one display: each moved to the display's origin and clipped to
// its image; rectangles that keep no area are left out. Order kept.
std::vector<Rect> clip_window_rects(const std::vector<Rect>& windows, std::int64_t origin_x, std::int64_t origin_y,
                                    std::int64_t image_width, std::int64_t image_height);

// The cursor relative to a display when it lies on its image (right and bottom edges excluded), else none.
std::optional<FrozenScreen::Cursor> cursor_on_display(std::optional<PixelPoint> cursor, std::int64_t origin_x,
                                                      std::int64_t origin_y, std::int64_t image_width,
                                                      std::int64_t image_height);

// One FrozenScreen per frame, in order, with the last regions and history of `state` (read under its lock by
// the caller). The frames' images are moved, not copied.
std::vector<FrozenScreen> build_frozen_screens(std::vector<FrozenFrame> frames, const std::vector<Rect>& windows,
                                               std::optional<PixelPoint> cursor, const SessionSettings& settings,
                                               const SnipState& state);

// Appends the image of each frozen screen to its display's history (oldest first) and trims each list it grew
// to `limit` from the front; a limit of 0 or no screens changes nothing. Runs under the snip lock: the entries
// keep the frozen images as they are (published under their URLs at once), and HistoryImage::store turns them into
// PNG files later, outside the lock. Answers the entries it added; the entries trimmed go to `dropped` when given,
// so that their files are removed after the lock.
std::vector<std::shared_ptr<HistoryImage>> add_to_history(
    SnipState& state, const std::vector<FrozenScreen>& screens, std::int64_t limit,
    std::vector<std::shared_ptr<HistoryImage>>* dropped = nullptr);

// Shortens every display's history to its newest `limit` entries (none at 0 or below) and answers the entries
// taken out, to be let go after the snip lock. For a lowered history size, which takes effect at once.
std::vector<std::shared_ptr<HistoryImage>> trim_history(SnipState& state, std::int64_t limit);

// The overlay window placement in logical units.
struct OverlayPlacement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const OverlayPlacement&, const OverlayPlacement&) = default;
};
// Aside (the test mode's choice): 640 x 480 beside the display; otherwise the display itself divided by its scale
// (a scale that is not a finite number above 0 counts as 1), each value rounded half away from zero, sizes at
// least 1.
OverlayPlacement overlay_placement(const Rect& bounds, double scale, bool aside);

}  // namespace varnel
