/*
 * Turns one frozen screen into the JSON object its page receives, writing every key even when the
 * screen lacks the value: a missing PNG becomes an empty string, a missing last region or cursor
 * becomes null.
 */
#include "src/snip/frozen_json.h"

#include "src/base/answer_json.h"

namespace varnel {

using nlohmann::ordered_json;

ordered_json frozen_screen_json(const FrozenScreen& screen) {
  ordered_json out;
  out["displayId"] = screen.display_id;
  out["bounds"] = rect_json(screen.bounds);
  out["scaleFactor"] = screen.scale_factor;
  ordered_json physical;
  physical["width"] = screen.physical_width;
  physical["height"] = screen.physical_height;
  out["physical"] = std::move(physical);
  // Null both without a PNG and when the PNG yields no URL; the pointer keeps the text alive while
  // it is copied below.
  const std::shared_ptr<const std::string> url = screen.png ? screen.png->data_url() : nullptr;
  out["pngDataUrl"] = url ? *url : std::string();
  out["language"] = screen.language;
  // Made an array explicitly, because a default JSON value with nothing pushed would come out as
  // null instead of [].
  ordered_json windows = ordered_json::array();
  for (const Rect& rect : screen.window_rects) {
    windows.push_back(rect_json(rect));
  }
  out["windowRects"] = std::move(windows);
  out["lastRegion"] = screen.last_region ? rect_json(*screen.last_region) : ordered_json(nullptr);
  ordered_json history = ordered_json::array();
  for (const std::string& image : screen.history_images) {
    history.push_back(image);
  }
  out["historyImages"] = std::move(history);
  if (screen.cursor) {
    ordered_json cursor;
    cursor["x"] = screen.cursor->x;
    cursor["y"] = screen.cursor->y;
    out["cursor"] = std::move(cursor);
  } else {
    out["cursor"] = nullptr;
  }
  out["ocrEnabled"] = screen.ocr_enabled;
  out["frameShot"] = screen.frame_shot;
  out["frameShotFrame"] = screen.frame_shot_frame;
  return out;
}

}  // namespace varnel
