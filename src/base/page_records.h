#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Records that pages send as command arguments and that the snip, scroll and pin code receive. Plain values.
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

// One pixel of a copied region before and after annotation (red, green, blue, alpha; no range check).
struct PixelProbe {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::array<std::int64_t, 4> before{};
  std::array<std::int64_t, 4> after{};
  friend bool operator==(const PixelProbe&, const PixelProbe&) = default;
};

// The request of `snip_save_image`; mode "quick" selects the quick save, any other text the save dialog. Its
// adapter decodes the data URL into the image it saves.
struct SaveImageRequest {
  std::optional<std::string> png_data_url;  // none when the image came as pixels beside the arguments
  Rect rect;
  std::int64_t display_id = 0;
  std::string mode;
  friend bool operator==(const SaveImageRequest&, const SaveImageRequest&) = default;
};

// The request of `snip_scroll_start`.
struct ScrollStartRequest {
  std::uint64_t display_id = 0;
  Rect rect;
  friend bool operator==(const ScrollStartRequest&, const ScrollStartRequest&) = default;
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
