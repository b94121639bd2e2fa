/*
 * Turns captured frames into the records a session shows, and keeps the per-display image history
 * those records draw on. A new session reads the stored regions and history into its screens;
 * add_to_history later appends screens to that history, and trim_history shortens it when the
 * limit changes. Nothing here takes a lock, so a caller that passes the shared SnipState must
 * already hold its mutex. The geometry helpers work on plain values alone.
 */
#include "src/snip/snip_state.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace varnel {

std::vector<Rect> clip_window_rects(const std::vector<Rect>& windows, std::int64_t origin_x, std::int64_t origin_y,
                                    std::int64_t image_width, std::int64_t image_height) {
  std::vector<Rect> out;
  for (const Rect& w : windows) {
    const std::int64_t left = std::max<std::int64_t>(0, w.x - origin_x);
    const std::int64_t top = std::max<std::int64_t>(0, w.y - origin_y);
    // A window at x 1900, 200 wide, seen from a display at x 1920 with a 1920-pixel image, gets
    // left max(0, -20) = 0 and right min(1920, 180) = 180: a strip 180 wide.
    const std::int64_t right = std::min(image_width, w.x - origin_x + w.width);
    const std::int64_t bottom = std::min(image_height, w.y - origin_y + w.height);
    if (left < right && top < bottom) {
      out.push_back(Rect{left, top, right - left, bottom - top});
    }
  }
  return out;
}

std::optional<FrozenScreen::Cursor> cursor_on_display(std::optional<PixelPoint> cursor, std::int64_t origin_x,
                                                      std::int64_t origin_y, std::int64_t image_width,
                                                      std::int64_t image_height) {
  if (!cursor) return std::nullopt;
  const std::int64_t cx = cursor->x - origin_x;
  const std::int64_t cy = cursor->y - origin_y;
  if (cx < 0 || cy < 0 || cx >= image_width || cy >= image_height) return std::nullopt;
  return FrozenScreen::Cursor{cx, cy};
}

std::vector<FrozenScreen> build_frozen_screens(std::vector<FrozenFrame> frames, const std::vector<Rect>& windows,
                                               std::optional<PixelPoint> cursor, const SessionSettings& settings,
                                               const SnipState& state) {
  std::vector<FrozenScreen> screens;
  screens.reserve(frames.size());
  // At most one screen carries the cursor: the first in frame order whose image contains it, even
  // if displays overlap.
  bool cursor_taken = false;
  for (FrozenFrame& frame : frames) {
    FrozenScreen screen;
    screen.display_id = frame.display_id;
    screen.bounds = Rect{frame.x, frame.y, frame.width, frame.height};
    screen.scale_factor = frame.scale;
    screen.physical_width = static_cast<std::int64_t>(frame.image_width);
    screen.physical_height = static_cast<std::int64_t>(frame.image_height);
    screen.png = std::move(frame.png);
    screen.pixels = std::move(frame.pixels);
    if (screen.pixels) {
      // Built from the buffer already moved into the screen, so both share the same pixels; a
      // frame without pixels leaves rgba null.
      screen.rgba = std::make_shared<FrozenRgba>(screen.pixels, static_cast<std::size_t>(frame.image_width),
                                                 static_cast<std::size_t>(frame.image_height));
    }
    screen.language = settings.language;
    screen.window_rects = clip_window_rects(windows, frame.x, frame.y, screen.physical_width, screen.physical_height);
    if (!cursor_taken) {
      screen.cursor = cursor_on_display(cursor, frame.x, frame.y, screen.physical_width, screen.physical_height);
      cursor_taken = screen.cursor.has_value();
    }
    // add_to_history casts the display id to the same unsigned key, so the two must change
    // together or a display would lose sight of its history.
    const auto key = static_cast<std::uint64_t>(frame.display_id);
    if (const auto it = state.last_regions.find(key); it != state.last_regions.end()) {
      screen.last_region = it->second;
    }
    if (const auto it = state.history.find(key); it != state.history.end()) {
      for (const auto& image : it->second) screen.history_images.push_back(image->url());
    }
    screen.ocr_enabled = settings.ocr_enabled;
    screen.frame_shot = settings.frame_shot;
    screen.frame_shot_frame = settings.frame_shot_frame;
    screens.push_back(std::move(screen));
  }
  return screens;
}

namespace {

// Moves the oldest entries beyond `limit` from the front of `list` to the end of `out`.
void trim_list(std::vector<std::shared_ptr<HistoryImage>>& list, std::size_t limit,
               std::vector<std::shared_ptr<HistoryImage>>& out) {
  if (list.size() <= limit) return;
  // With 5 entries and a limit of 3, cut stands at index 2: the two oldest move to `out`, and the
  // erase then removes the emptied pointers they leave behind.
  const auto cut = list.begin() + static_cast<std::ptrdiff_t>(list.size() - limit);
  out.insert(out.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(cut));
  list.erase(list.begin(), cut);
}

}  // namespace

std::vector<std::shared_ptr<HistoryImage>> add_to_history(SnipState& state, const std::vector<FrozenScreen>& screens,
                                                          std::int64_t limit,
                                                          std::vector<std::shared_ptr<HistoryImage>>* dropped) {
  std::vector<std::shared_ptr<HistoryImage>> added;
  // A limit of 0 leaves existing lists alone here, whereas trim_history empties them at the same
  // limit.
  if (limit <= 0 || screens.empty()) return added;
  const auto n = static_cast<std::size_t>(limit);
  std::vector<std::shared_ptr<HistoryImage>> trimmed;
  for (const FrozenScreen& screen : screens) {
    auto& list = state.history[static_cast<std::uint64_t>(screen.display_id)];
    auto image = std::make_shared<HistoryImage>(screen.png);
    // Reachable by its URL before the next session can hand that URL to a page.
    publish_history_image(image);
    list.push_back(image);
    added.push_back(std::move(image));
    trim_list(list, n, trimmed);
  }
  // Without `dropped`, the trimmed entries lose these references when the function returns, still
  // under the caller's lock.
  if (dropped) dropped->insert(dropped->end(), trimmed.begin(), trimmed.end());
  return added;
}

std::vector<std::shared_ptr<HistoryImage>> trim_history(SnipState& state, std::int64_t limit) {
  std::vector<std::shared_ptr<HistoryImage>> trimmed;
  const std::size_t n = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  for (auto& [display, list] : state.history) trim_list(list, n, trimmed);
  // Displays whose list ran empty lose their map entry too, so a limit of 0 leaves the whole map
  // empty.
  std::erase_if(state.history, [](const auto& entry) { return entry.second.empty(); });
  return trimmed;
}

OverlayPlacement overlay_placement(const Rect& bounds, double scale, bool aside) {
  if (aside) {
    // The scale plays no part here: a display at 0, 0 that is 1920 wide puts the window at 2020,
    // 40.
    return {static_cast<double>(bounds.x + bounds.width + 100), static_cast<double>(bounds.y + 40), 640, 480};
  }
  const double s = (std::isfinite(scale) && scale > 0) ? scale : 1.0;
  auto r = [](double v) { return std::round(v); };  // std::round rounds halves away from zero
  // At scale 1.5, x 1920 becomes 1280 and a width of 2560 becomes 1706.67, rounded to 1707. A
  // width of 1 at scale 3 would round to 0, so the minimum of 1 keeps the window from having no
  // size.
  return {r(static_cast<double>(bounds.x) / s), r(static_cast<double>(bounds.y) / s),
          std::max(r(static_cast<double>(bounds.width) / s), 1.0),
          std::max(r(static_cast<double>(bounds.height) / s), 1.0)};
}

}  // namespace varnel
