#pragma once

// A frozen display's PNG, written from its pixels only when something asks for it: the overlay shows the pixels
// themselves, so no encode stands between the grab and the first frame on the screen.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varnel {

// Thread-safe; its lock is held while it encodes and is never held with another.
class FrozenPng {
 public:
  // An image known only as its PNG data URL (any text: it is handed back as it is).
  explicit FrozenPng(std::string data_url);
  // Pixels as read (blue, green, red, unused; rows width * 4 bytes apart), shared, not copied.
  FrozenPng(std::shared_ptr<const std::vector<std::uint8_t>> bgrx, int width, int height);
  FrozenPng(const FrozenPng&) = delete;
  FrozenPng& operator=(const FrozenPng&) = delete;

  // "data:image/png;base64," and the PNG, photo-like stripes stored rather than deflated (it is read back at
  // once). Written on the first call; a caller meanwhile waits for it. Null when the pixels do not fill the size.
  std::shared_ptr<const std::string> data_url();
  // PNG bytes to keep for long: every stripe deflated when that makes them smaller. None when the image is not
  // a PNG data URL or the pixels do not fill the size.
  std::optional<std::string> compact_png();

 private:
  std::mutex m_mutex;
  std::shared_ptr<const std::vector<std::uint8_t>> m_bgrx;
  int m_width = 0;
  int m_height = 0;
  std::shared_ptr<const std::string> m_data_url;
};

}  // namespace varnel
