/*
 * Stateless helpers that take no lock of their own, so a caller sharing a container, such as the
 * set of paths in attempt, must already hold its mutex.
 */
#include "kit/sync_engine_parts.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <utility>

#include "kit/logging.h"
#include "kit/thread.h"

namespace varnel::kit::sync_parts {

std::string_view as_text(const SyncBytes& bytes) {
  // The view borrows the buffer, so the caller must keep `bytes` alive while using it.
  if (!bytes || bytes->empty()) return {};
  return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

void start_detached(std::string_view name, std::function<void()> body) {
  if (Status started = spawn_detached(name, std::move(body)); !started) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", started.error().c_str());
    // Callers set their running flag before this call; carrying on without the thread would leave
    // their work waiting forever.
    std::abort();
  }
}

void log_store_failure(const std::string& remote_path, const SyncError& error) {
  VARNEL_WARN(kSyncTarget, "sync: outbox store failed, memory-only enqueue", field("path", remote_path),
              field("error", sync_error_text(error)));
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& from, const std::filesystem::path& aside_dir,
                                         const std::string& name) {
  for (unsigned n = 0; n < 100; ++n) {
    const std::filesystem::path aside =
        aside_dir / (name + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n)));
    // The kernel checks and renames in one step, so a name taken meanwhile gives EEXIST and the
    // next suffix is tried, up to ".bad.99".
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) break;
  }
  return fail(std::strerror(errno));
}

void erase_one(std::multiset<std::string>& set, const std::string& value) {
  // Erasing by value would drop every equal path, including one still in attempt.
  if (auto it = set.find(value); it != set.end()) set.erase(it);
}

}  // namespace varnel::kit::sync_parts
