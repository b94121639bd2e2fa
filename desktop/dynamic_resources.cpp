/*
 * Keeps a process-wide, mutex-guarded table from path prefix to provider, and answers a path by
 * calling a provider whose prefix it begins with.
 */
#include "desktop/dynamic_resources.h"

#include <map>
#include <mutex>

namespace desktop {
namespace {

struct Providers {
  std::mutex mutex;
  std::map<std::string, DynamicResourceProvider, std::less<>> by_prefix;
};

Providers& providers() {
  static Providers* all = new Providers();  // used by the scheme until the process ends
  return *all;
}

}  // namespace

void register_dynamic_resources(std::string prefix, DynamicResourceProvider provider) {
  Providers& all = providers();
  const std::lock_guard lock(all.mutex);
  all.by_prefix[std::move(prefix)] = std::move(provider);
}

std::optional<DynamicResource> find_dynamic_resource(std::string_view path, bool* matched) {
  if (matched != nullptr) *matched = false;
  DynamicResourceProvider provider;
  {
    Providers& all = providers();
    const std::lock_guard lock(all.mutex);
    // Prefixes come in sorted order and the first match wins, so "/a/" takes "/a/b/c" even when
    // "/a/b/" is registered too.
    for (const auto& [prefix, candidate] : all.by_prefix) {
      if (path.starts_with(prefix)) {
        provider = candidate;
        break;
      }
    }
  }
  if (!provider) return std::nullopt;
  if (matched != nullptr) *matched = true;
  // Runs on the copy after the lock is gone, so a provider may itself register; matched is already
  // true even if it answers none.
  std::optional<DynamicResource> found = provider(path);
  if (found && !found->body) return std::nullopt;
  return found;
}

}  // namespace desktop
