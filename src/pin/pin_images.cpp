/*
 * Names pin images by URL for the host page and answers the page's requests for them from the pin
 * store. A requested path is split back into id and version, matched against the live pins, and
 * the data URL found is decoded to PNG bytes for the reply. The builder and the parser share the
 * prefix and suffix, so the path's form must change in both together.
 */
#include "src/pin/pin_images.h"

#include <charconv>

#include "desktop/dynamic_resources.h"
#include "desktop/packaged_context.h"
#include "kit/logging.h"
#include "src/base/app_identity.h"
#include "src/image/output.h"
#include "src/pin/pin_host.h"
#include "src/pin/pin_services.h"

namespace varnel {
namespace {

constexpr std::string_view kPathPrefix = "/pin-images/";
constexpr std::string_view kSuffix = ".png";

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string pin_image_url(const std::string& id, std::uint64_t version) {
  return desktop::page_url(kPageScheme,
                           std::string(kPathPrefix) + id + "/" + std::to_string(version) + std::string(kSuffix));
}

std::optional<std::shared_ptr<const std::string>> pin_image_for_path(const PinMap& pins, std::string_view path) {
  if (!path.starts_with(kPathPrefix) || !path.ends_with(kSuffix)) return std::nullopt;
  // The length cannot wrap: the prefix holds no '.', so a path passing both tests has room for
  // both. "/pin-images/pin-7/3.png" leaves "pin-7/3".
  const std::string_view rest = path.substr(kPathPrefix.size(), path.size() - kPathPrefix.size() - kSuffix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view id = rest.substr(0, slash);
  const std::string_view digits = rest.substr(slash + 1);
  if (!id.starts_with("pin-") || !all_digits(id.substr(4))) return std::nullopt;
  std::uint64_t version = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  // An empty or overflowing number sets the error; trailing text such as "3x" or a second slash
  // leaves `end` short.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const auto it = pins.find(std::string(id));
  if (it == pins.end() || it->second.image_version != version || !it->second.data_url) return std::nullopt;
  return it->second.data_url;
}

void serve_pin_images() {
  desktop::register_dynamic_resources(
      std::string(kPathPrefix), [](std::string_view path) -> std::optional<desktop::DynamicResource> {
        const auto holder = pins::managed_holder();
        if (!holder) return std::nullopt;
        std::optional<std::shared_ptr<const std::string>> url;
        {
          // The lock covers only the lookup. The shared pointer keeps the text alive if the pin is
          // replaced or closed meanwhile, so the slow decoding runs unlocked.
          const std::lock_guard lock(holder->state->mutex);
          url = pin_image_for_path(holder->state->pins, path);
        }
        if (!url) return std::nullopt;
        // The record keeps the data URL that every other pin path reads; the bytes exist only while served.
        auto png = png_bytes_of_data_url(**url);
        if (!png) {
          VARNEL_ERROR(pins::kLogTarget, "pin image not served", kit::field("err", png.error()));
          return std::nullopt;
        }
        return desktop::DynamicResource{std::make_shared<const std::string>(std::move(png).value()), "image/png"};
      });
}

}  // namespace varnel
