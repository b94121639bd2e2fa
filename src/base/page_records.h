#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The records every layer speaks in (a rectangle, a point) and those two subsystems share: the snip session's save
// request and answer, which serve its own page and the scrolling capture alike. Plain values; each subsystem keeps its
// own request records (snip_records.h, scroll_records.h).
namespace varnel {

// A rectangle of signed 64-bit integers: physical pixels on the snip side, logical units on the pin side.
struct Rect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A point of 64-bit floats in display-relative pixels.
struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The request of `snip_save_image`; mode "quick" selects the quick save, any other text the save dialog. The
// scrolling capture hands its image to the session's save beside it; a page's adapter decodes the data URL into
// the image it saves.
struct SaveImageRequest {
  std::optional<std::string> png_data_url;  // none when the image came as pixels beside the arguments
  Rect rect;
  std::int64_t display_id = 0;
  std::string mode;
  friend bool operator==(const SaveImageRequest&, const SaveImageRequest&) = default;
};

// The answer of a save; every member but `saved` is present only after a file was written.
struct SaveOutcome {
  bool saved = false;
  std::string path;
  std::string format;  // "png" or "jpeg"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace varnel
