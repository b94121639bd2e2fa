// The update feed and the minisign keys and signatures the updater reads from the network and the package.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "desktop/minisign.h"
#include "desktop/update_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)desktop::read_update_feed(text, "1.2.3", "linux-x86_64");
  (void)desktop::read_update_feed(text, "0.0.0-alpha.1+build", desktop::update_platform_key());
  if (const auto version = desktop::parse_semver(text)) {
    if (desktop::compare_semver(*version, *version) != 0) std::abort();
  }
  (void)desktop::parse_minisign_public_key(text);
  (void)desktop::parse_packaged_public_key(text);

  // Key text, signature text and the signed bytes, separated by NUL bytes; a valid seed reaches every check.
  const std::size_t first = text.find('\0');
  const std::size_t second = first == std::string_view::npos ? first : text.find('\0', first + 1);
  if (second != std::string_view::npos) {
    const auto body = std::span<const std::uint8_t>(data + second + 1, size - second - 1);
    if (const auto key = desktop::parse_minisign_public_key(text.substr(0, first))) {
      (void)desktop::verify_minisign(body, text.substr(first + 1, second - first - 1), *key, "varnel.tar.gz");
    }
  }
  return 0;
}
