#pragma once

// The frozen screens of earlier sessions, kept as PNG bytes and handed to the overlay pages as URLs of the
// program's own scheme ("varnel-app://localhost/snip-history/<n>.png"), fetched only when the user steps into
// the history, instead of data URLs inside every frozen screen.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/capture/frozen_png.h"

namespace varnel {

// One history image. Created under the snip lock holding the frozen screen's image as it is (shared, not copied);
// to_png() later turns it once into deflated PNG bytes, outside the snip lock. Thread-safe; its own lock is
// innermost and never held with another.
class HistoryImage {
 public:
  explicit HistoryImage(std::shared_ptr<FrozenPng> source);
  HistoryImage(const HistoryImage&) = delete;
  HistoryImage& operator=(const HistoryImage&) = delete;

  // The number in the image's URL; unique in the process.
  std::uint64_t serial() const { return m_serial; }
  // The URL under which the page fetches it.
  std::string url() const;
  // Replaces the image by its PNG bytes (once; later calls do nothing).
  void to_png();
  // The PNG bytes (converted first when needed); none when the image could not be had as a PNG.
  std::optional<std::shared_ptr<const std::string>> png();

 private:
  const std::uint64_t m_serial;
  std::mutex m_mutex;
  std::shared_ptr<FrozenPng> m_source;
  std::shared_ptr<const std::string> m_png;
  bool m_failed = false;
};

// Makes a history image reachable by its URL for as long as something else holds it (the session history).
void publish_history_image(const std::shared_ptr<HistoryImage>& image);

// The PNG bytes served for a path of the program's scheme ("/snip-history/<n>.png"); none for another path or
// an image that has left the history. Thread-safe.
std::optional<std::shared_ptr<const std::string>> history_image_for_path(std::string_view path);

// Registers history_image_for_path with the program's scheme. Once, before the first overlay.
void serve_history_images();

}  // namespace varnel
