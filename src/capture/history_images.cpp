#include "src/capture/history_images.h"

#include <atomic>
#include <charconv>
#include <map>

#include "desktop/dynamic_resources.h"
#include "desktop/packaged_context.h"
#include "src/base/app_identity.h"
#include "src/image/output.h"

namespace varnel {
namespace {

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

std::string HistoryImage::url() const {
  return desktop::page_url(kPageScheme, std::string(kPathPrefix) + std::to_string(m_serial) + ".png");
}

void HistoryImage::to_png() {
  std::shared_ptr<FrozenPng> source;
  {
    const std::lock_guard lock(m_mutex);
    if (m_png || m_failed) return;
    source = m_source;
  }
  std::optional<std::string> bytes;
  if (source) bytes = source->compact_png();
  const std::lock_guard lock(m_mutex);
  if (m_png || m_failed) return;
  if (bytes) {
    m_png = std::make_shared<const std::string>(std::move(*bytes));
  } else {
    m_failed = true;
  }
  m_source.reset();
}

std::optional<std::shared_ptr<const std::string>> HistoryImage::png() {
  to_png();
  const std::lock_guard lock(m_mutex);
  if (!m_png) return std::nullopt;
  return m_png;
}

void publish_history_image(const std::shared_ptr<HistoryImage>& image) {
  Registry& all = registry();
  const std::lock_guard lock(all.mutex);
  std::erase_if(all.images, [](const auto& entry) { return entry.second.expired(); });
  all.images[image->serial()] = image;
}

std::optional<std::shared_ptr<const std::string>> history_image_for_path(std::string_view path) {
  if (!path.starts_with(kPathPrefix) || !path.ends_with(".png")) return std::nullopt;
  const std::string_view digits = path.substr(kPathPrefix.size(), path.size() - kPathPrefix.size() - 4);
  std::uint64_t serial = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), serial);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  std::shared_ptr<HistoryImage> image;
  {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    const auto it = all.images.find(serial);
    if (it == all.images.end()) return std::nullopt;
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
