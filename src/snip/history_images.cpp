#include "src/snip/history_images.h"

#include <sodium.h>

#include <atomic>
#include <charconv>
#include <map>

#include "desktop/dynamic_resources.h"
#include "desktop/packaged_context.h"
#include "src/app/output.h"

namespace varnel {
namespace {

constexpr std::string_view kPathPrefix = "/snip-history/";
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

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

std::optional<std::string> decode_base64(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t written = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

// The raw RGB size of the PNG's image, from its header; 0 when `png` does not start like a PNG.
std::uint64_t raw_rgb_size(std::string_view png) {
    static constexpr std::string_view kHead("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    if (png.size() < 24 || !png.starts_with(kHead)) return 0;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(png[at + i]);
        return v;
    };
    return std::uint64_t{u32(16)} * u32(20) * 3;
}

// A frozen screen's photo-like stripes are stored rather than deflated, which its overlay reads back sooner. In
// the history it may stay for hours, so such a PNG (nearly as big as its raw pixels) is deflated here once, off
// the capture's path, and kept only if that made it smaller.
std::string compacted(std::string png) {
    if (png.size() * 5 < raw_rgb_size(png) * 4) return png;
    const Result<RgbaImage> image = decode_png(png);
    if (!image) return png;
    const std::optional<std::vector<std::uint8_t>> deflated = encode_png(*image);
    if (!deflated || deflated->size() >= png.size()) return png;
    return std::string(deflated->begin(), deflated->end());
}

}  // namespace

HistoryImage::HistoryImage(std::shared_ptr<const std::string> data_url)
    : m_serial(g_next_serial.fetch_add(1)), m_data_url(std::move(data_url)) {}

std::string HistoryImage::url() const {
    return std::string(desktop::kAppOrigin) + std::string(kPathPrefix) + std::to_string(m_serial) + ".png";
}

void HistoryImage::to_png() {
    std::shared_ptr<const std::string> source;
    {
        const std::lock_guard lock(m_mutex);
        if (m_png || m_failed) return;
        source = m_data_url;
    }
    std::optional<std::string> bytes;
    if (source && std::string_view(*source).starts_with(kDataUrlPrefix)) {
        bytes = decode_base64(std::string_view(*source).substr(kDataUrlPrefix.size()));
        if (bytes) bytes = compacted(std::move(*bytes));
    }
    const std::lock_guard lock(m_mutex);
    if (m_png || m_failed) return;
    if (bytes) {
        m_png = std::make_shared<const std::string>(std::move(*bytes));
    } else {
        m_failed = true;
    }
    m_data_url.reset();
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
    desktop::register_dynamic_resources(
        std::string(kPathPrefix), [](std::string_view path) -> std::optional<desktop::DynamicResource> {
            auto png = history_image_for_path(path);
            if (!png) return std::nullopt;
            return desktop::DynamicResource{std::move(*png), "image/png"};
        });
}

}  // namespace varnel
