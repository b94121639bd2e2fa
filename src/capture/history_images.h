#pragma once

// The frozen screens of earlier sessions, handed to the overlay pages as URLs of the program's own scheme
// ("varnel-app://localhost/snip-history/<n>.png"), fetched only when the user steps into the history, instead of
// data URLs inside every frozen screen. Each image is kept as a PNG file of the private folder (private_files.h)
// rather than in the process's memory: 50 frozen 4K screens are some 800 MB of PNG.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "src/capture/frozen_png.h"
#include "src/capture/private_files.h"

namespace varnel {

// One history image. Created under the snip lock holding the frozen screen's image as it is (shared, not copied);
// store() later turns it once into deflated PNG bytes and writes them to the folder, outside the snip lock. The
// file goes with the image. Thread-safe; its locks are innermost (the folder's inside them).
class HistoryImage {
 public:
  explicit HistoryImage(std::shared_ptr<FrozenPng> source);
  ~HistoryImage();
  HistoryImage(const HistoryImage&) = delete;
  HistoryImage& operator=(const HistoryImage&) = delete;

  // The number in the image's URL; unique in the process.
  std::uint64_t serial() const { return m_serial; }
  // The URL under which the page fetches it.
  std::string url() const;
  // Replaces the image by its PNG bytes, written to the private folder when one is open, else kept in memory
  // (once; later calls do nothing).
  void store();
  // The file that holds the PNG; none before store() or while the bytes are in memory.
  std::optional<std::filesystem::path> file() const;
  // The PNG bytes (stored first when needed; read back from the file); none when the image could not be had as a
  // PNG or its file is gone.
  std::optional<std::shared_ptr<const std::string>> png();

 private:
  const std::uint64_t m_serial;
  std::mutex m_store_mutex;  // held through store(), outside m_mutex
  mutable std::mutex m_mutex;
  std::shared_ptr<FrozenPng> m_source;
  std::shared_ptr<const std::string> m_png;
  std::shared_ptr<const PrivateFile> m_file;
  bool m_stored = false;
};

// Makes a history image reachable by its URL for as long as something else holds it (the session history).
void publish_history_image(const std::shared_ptr<HistoryImage>& image);

// The PNG bytes served for a path of the program's scheme ("/snip-history/<n>.png"); none for another path or
// an image that has left the history. Thread-safe.
std::optional<std::shared_ptr<const std::string>> history_image_for_path(std::string_view path);

// Registers history_image_for_path with the program's scheme. Once, before the first overlay.
void serve_history_images();

}  // namespace varnel
