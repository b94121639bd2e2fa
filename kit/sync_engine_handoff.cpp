// Captures crossing between instances: an engine locked out of the data folder writes each as a hand-off file; the
// holder stores it in its outbox, queues it and only then removes the file, so a crash at any step loses nothing.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <set>
#include <utility>

#include "kit/logging.h"
#include "kit/posix_io.h"
#include "kit/regular_file.h"
#include "kit/remote_name.h"
#include "kit/sync_engine.h"
#include "kit/sync_engine_parts.h"
#include "kit/sync_handoff.h"

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;
using sync_parts::as_text;
using sync_parts::move_aside;
using sync_parts::start_detached;

// How often the holder looks at the hand-off folder when no change is reported (a folder inotify cannot watch).
constexpr int kHandoffScanMs = 1000;
// The free names a capture's path can have been given (see free_remote_path).
constexpr unsigned kSuffixesLooked = 100;

void keep_aside(const fs::path& file, const std::string& why) {
  const Result<fs::path> aside = move_aside(file, file.parent_path(), file.filename().string());
  VARNEL_WARN(kSyncTarget, "sync: unusable hand-off file kept aside", field("path", file),
              display("detail", why + (aside ? "; kept as " + aside->string() : "; cannot move it: " + aside.error())));
}

}  // namespace

bool SyncEngine::hand_off(const std::string& remote_path, const SyncBytes& bytes) {
  if (!m_data_dir) return false;
  const Result<fs::path> written = write_handoff(handoff_dir(*m_data_dir), remote_path, as_text(bytes));
  if (!written) {
    VARNEL_WARN(kSyncTarget, "sync: capture could not be handed to the instance holding the outbox",
                field("path", remote_path), display("error", written.error()));
    return false;
  }
  VARNEL_INFO(kSyncTarget, "sync: capture handed to the instance holding the outbox", field("path", remote_path),
              field("file", *written));
  return true;
}

bool SyncEngine::adopted_before(const std::string& wanted, std::string_view bytes) {
  const std::lock_guard lock(m_outbox->mutex);
  for (const OutboxEntry& entry : m_outbox->entries) {
    if (entry.bytes != bytes.size()) continue;
    bool related = entry.remote_path == wanted;
    for (unsigned n = 1; !related && n < kSuffixesLooked; ++n)
      related = entry.remote_path == remote_path_with_suffix(wanted, n);
    if (!related) continue;
    const std::optional<std::string> blob = read_whole_file(m_outbox->blob_path(entry.blob), kMaxBlobBytes);
    if (blob && *blob == bytes) return true;
  }
  return false;
}

std::size_t SyncEngine::adopt_handoffs() {
  if (!m_outbox || !m_data_dir) return 0;
  const std::lock_guard adopting(m_adopt_mutex);
  const fs::path dir = handoff_dir(*m_data_dir);
  std::size_t adopted = 0;
  std::set<std::string> taken;
  for (const fs::path& file : list_handoffs(dir)) {
    Result<std::string, FileReadFailure> text = read_regular_file(file, kMaxBlobBytes + kMaxHandoffHeader);
    if (!text) {
      if (text.error().kind == FileReadError::Missing) continue;
      if (text.error().kind == FileReadError::Unreadable) {
        // May pass (no free descriptor, an I/O error): looked at again next time.
        VARNEL_WARN(kSyncTarget, "sync: hand-off file not readable now", field("path", file),
                    display("detail", text.error().message));
        continue;
      }
      keep_aside(file, text.error().message);
      continue;
    }
    Result<Handoff> handoff = parse_handoff(*text);
    text->clear();
    if (!handoff) {
      keep_aside(file, handoff.error());
      continue;
    }
    std::error_code ignored;
    if (adopted_before(handoff->remote_path, handoff->bytes)) {
      fs::remove(file, ignored);
      continue;
    }
    // Held until the path is queued, so the capture store cannot choose it meanwhile.
    const std::lock_guard naming(m_naming_mutex);
    const std::string path = free_remote_path(handoff->remote_path, taken);
    taken.insert(path);
    const std::uint64_t generation = next_generation();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(handoff->bytes.begin(), handoff->bytes.end());
    {
      const std::lock_guard lock(m_outbox->mutex);
      const fs::path blob = m_outbox->blob_path(outbox_blob_name(path));
      if (Status written = write_private_file(blob, handoff->bytes); !written) {
        // The file stays and is adopted once there is room.
        VARNEL_WARN(kSyncTarget, "sync: hand-off not adopted, outbox write failed", field("path", path),
                    display("error", written.error()));
        break;
      }
      put_entry_locked(path, bytes->size(), generation);
      if (Status written = m_outbox->write_index(); !written) {
        // Without the index naming it the blob is no upload: undone, and the file stays for the next try.
        std::erase_if(m_outbox->entries, [&](const OutboxEntry& entry) { return entry.remote_path == path; });
        fs::remove(blob, ignored);
        VARNEL_WARN(kSyncTarget, "sync: hand-off not adopted, outbox index write failed", field("path", path),
                    display("error", written.error()));
        break;
      }
    }
    queue_task(path, std::move(bytes), generation);
    fs::remove(file, ignored);
    ++adopted;
  }
  if (adopted > 0) {
    sync_dir(dir);
    VARNEL_INFO(kSyncTarget, "sync: captures of another instance adopted", field("uploads", adopted));
  }
  return adopted;
}

void SyncEngine::start_handoff_watch() {
  if (!m_outbox || !m_data_dir) return;
  const fs::path dir = handoff_dir(*m_data_dir);
  make_private_dirs(dir);
  // The thread holds the engine only while it adopts, so it ends soon after the engine is dropped.
  start_detached("sync-handoff", [weak = weak_from_this(), dir] {
    UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch && ::inotify_add_watch(watch.get(), dir.c_str(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE) < 0) {
      watch.reset();
    }
    for (;;) {
      pollfd ready{watch ? watch.get() : -1, POLLIN, 0};
      (void)::poll(&ready, 1, kHandoffScanMs);
      if (watch) {
        std::array<char, 4096> events{};
        while (::read(watch.get(), events.data(), events.size()) > 0) {
        }
      }
      const std::shared_ptr<SyncEngine> self = weak.lock();
      if (!self) return;
      if (self->adopt_handoffs() > 0) self->ensure_flush_worker();
    }
  });
}

}  // namespace varnel::kit
