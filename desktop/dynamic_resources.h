#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// Content the program makes while it runs (not a packaged file), served under its own scheme.
struct DynamicResource {
  std::shared_ptr<const std::string> body;  // never null; shared, so serving copies nothing
  std::string mime_type;
};

// Answers the resource for a path (query removed), or none (the scheme then answers "not found").
using DynamicResourceProvider = std::function<std::optional<DynamicResource>(std::string_view path)>;

// Serves every path that begins with `prefix` (for example "/snip-history/") from `provider` instead of the
// packaged files. The provider is called on the main thread and must not wait for it. A later registration of
// the same prefix replaces the earlier one. Thread-safe.
void register_dynamic_resources(std::string prefix, DynamicResourceProvider provider);

// The provider's answer for `path`; none when no prefix matches or the provider has nothing. Thread-safe.
std::optional<DynamicResource> find_dynamic_resource(std::string_view path, bool* matched = nullptr);

}  // namespace desktop
