/*
 * Keeps earlier screens as PNG, in a private file or in memory, and finds them again by the serial
 * number in their URL. A request path is parsed to a serial, looked up in a registry of weak
 * pointers, and answered by png(), which runs store() first if that has not happened yet. The
 * registry does not keep images alive; whoever holds the shared pointer decides how long a URL
 * works. Encoding and file access happen outside both the registry lock and m_mutex.
 */
#include "src/capture/history_images.h"

#include <atomic>
#include <charconv>
#include <map>

#include "desktop/dynamic_resources.h"
#include "desktop/packaged_context.h"
#include "kit/logging.h"
#include "src/base/app_identity.h"
#include "src/image/output.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "varnel_app_lib::capture";
constexpr std::string_view kPathPrefix = "/snip-history/";

std::atomic<std::uint64_t> g_next_serial{1};

// Images by serial; an entry expires when the history drops its image.
struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, std::weak_ptr<HistoryImage>> images;
};

Registry& registry() {
  static Registry* all = new Registry();  // read by the scheme until the process ends
  return *all;
}

}  // namespace

HistoryImage::HistoryImage(std::shared_ptr<FrozenPng> source)
    : m_serial(g_next_serial.fetch_add(1)), m_source(std::move(source)) {}

HistoryImage::~HistoryImage() = default;

std::string HistoryImage::url() const {
  return desktop::page_url(kPageScheme, std::string(kPathPrefix) + std::to_string(m_serial) + ".png");
}

void HistoryImage::store() {
  // One store at a time: a second would write the same file name and take the first one's file with it.
  const std::lock_guard storing(m_store_mutex);
  std::shared_ptr<FrozenPng> source;
  {
    // m_mutex is held only to look at the state, so file() can answer while the encoding below
    // runs under m_store_mutex alone.
    const std::lock_guard lock(m_mutex);
    if (m_stored) return;
    source = m_source;
  }
  std::optional<std::string> bytes;
  if (source) bytes = source->compact_png();
  std::unique_ptr<PrivateFile> written;
  if (bytes) {
    // A null file without an error means that no folder is open. `written` then stays null, and
    // the bytes go to m_png below without a warning.
    Result<std::unique_ptr<PrivateFile>> file = PrivateFile::write(std::to_string(m_serial) + ".png", *bytes);
    if (file) {
      written = std::move(*file);
    } else {
      // The image stays in memory, where it still serves.
      VARNEL_WARN(kTarget, "history image kept in memory", kit::field("err", file.error()));
    }
  }
  const std::lock_guard lock(m_mutex);
  // Set whatever the outcome, so a failed conversion is not tried again: m_file and m_png both
  // stay null and png() answers none.
  m_stored = true;
  m_source.reset();
  if (written) {
    m_file = std::move(written);
  } else if (bytes) {
    m_png = std::make_shared<const std::string>(std::move(*bytes));
  }
}

std::optional<fs::path> HistoryImage::file() const {
  const std::lock_guard lock(m_mutex);
  if (!m_file) return std::nullopt;
  return m_file->path();
}

std::optional<std::shared_ptr<const std::string>> HistoryImage::png() {
  // Returns only when storing is finished, also when another thread is doing it. After that at
  // most one of m_png and m_file is set.
  store();
  std::shared_ptr<const PrivateFile> file;
  {
    const std::lock_guard lock(m_mutex);
    if (m_png) return m_png;
    file = m_file;
  }
  if (!file) return std::nullopt;
  Result<std::string> bytes = file->read();
  if (!bytes) {
    VARNEL_WARN(kTarget, "history image unreadable", kit::field("err", bytes.error()));
    return std::nullopt;
  }
  return std::make_shared<const std::string>(std::move(*bytes));
}

void publish_history_image(const std::shared_ptr<HistoryImage>& image) {
  Registry& all = registry();
  const std::lock_guard lock(all.mutex);
  // Entries of images already gone are swept at each publish, which keeps the map from growing
  // with every screen ever taken.
  std::erase_if(all.images, [](const auto& entry) { return entry.second.expired(); });
  all.images[image->serial()] = image;
}

std::optional<std::shared_ptr<const std::string>> history_image_for_path(std::string_view path) {
  if (!path.starts_with(kPathPrefix) || !path.ends_with(".png")) return std::nullopt;
  // The 4 is the length of ".png": "/snip-history/12.png" has 20 characters, and 20 - 14 - 4
  // leaves "12". The subtraction cannot wrap, because the prefix ends in a slash and so cannot
  // overlap the suffix.
  const std::string_view digits = path.substr(kPathPrefix.size(), path.size() - kPathPrefix.size() - 4);
  std::uint64_t serial = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), serial);
  // from_chars succeeds on a leading run of digits, so "12x" is refused only by the end check. A
  // number too big for 64 bits is refused by the error code.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  std::shared_ptr<HistoryImage> image;
  {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    const auto it = all.images.find(serial);
    if (it == all.images.end()) return std::nullopt;
    // Made a strong pointer under the lock, so the image cannot vanish before png() runs. That
    // call comes after the lock is released, as it may encode or read a file while others look up
    // or publish.
    image = it->second.lock();
  }
  if (!image) return std::nullopt;
  return image->png();
}

void serve_history_images() {
  desktop::register_dynamic_resources(std::string(kPathPrefix),
                                      [](std::string_view path) -> std::optional<desktop::DynamicResource> {
                                        auto png = history_image_for_path(path);
                                        if (!png) return std::nullopt;
                                        return desktop::DynamicResource{std::move(*png), "image/png"};
                                      });
}

}  // namespace varnel
