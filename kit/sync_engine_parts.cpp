#include "kit/sync_engine_parts.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "kit/logging.h"
#include "kit/thread.h"

namespace varnel::kit::sync_parts {

std::string_view as_text(const SyncBytes& bytes) {
  if (!bytes || bytes->empty()) return {};
  return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

void start_detached(std::string_view name, std::function<void()> body) {
  if (Status started = spawn_detached(name, std::move(body)); !started) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", started.error().c_str());
    std::abort();
  }
}

void log_store_failure(const std::string& remote_path, const SyncError& error) {
  VARNEL_WARN(kSyncTarget, "sync: outbox store failed, memory-only enqueue", field("path", remote_path),
              field("error", sync_error_text(error)));
}

void log_locked_out(const std::string& remote_path) {
  VARNEL_WARN(kSyncTarget, "sync: upload dropped, outbox in use by another process", field("path", remote_path));
}

void erase_one(std::multiset<std::string>& set, const std::string& value) {
  if (auto it = set.find(value); it != set.end()) set.erase(it);
}

}  // namespace varnel::kit::sync_parts
