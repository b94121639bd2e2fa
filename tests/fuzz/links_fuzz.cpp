// Deep-link URLs among launch arguments (the input split at NUL bytes), the event payload made of them, and the
// mimeapps.list text the scheme registration edits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"varnel_app"};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::vector<std::string> schemes{"varnel", "Varnel-Dev"};
  const auto urls = desktop::scheme_urls(args, schemes);
  if (urls.size() >= args.size()) std::abort();
  const auto payload = nlohmann::json::parse(desktop::deep_link_payload(urls), nullptr, false);
  if (!payload.is_array()) std::abort();
  (void)desktop::with_default_application(text, "x-scheme-handler/varnel", "varnel.desktop");
  return 0;
}
