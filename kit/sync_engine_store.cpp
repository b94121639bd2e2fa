// Storing uploads in the outbox: one at a time, or captures in batches on a thread of their own with a free remote
// path each; and storing again, every few seconds, what a full disk left held in memory only.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <utility>

#include "kit/logging.h"
#include "kit/posix_io.h"
#include "kit/remote_name.h"
#include "kit/sync_engine.h"
#include "kit/sync_engine_parts.h"

namespace varnel::kit {
namespace {

using namespace std::chrono_literals;
using sync_parts::as_text;
using sync_parts::log_store_failure;
using sync_parts::start_detached;

// How often uploads held in memory for want of disk space are written to the outbox again.
constexpr std::chrono::milliseconds kRestoreEvery = 5s;

}  // namespace

bool SyncEngine::store_outbox_entry(const std::string& remote_path, const SyncBytes& bytes, std::uint64_t generation) {
  const std::string blob = outbox_blob_name(remote_path);
  // The blob is written under the outbox lock: a success of an older upload of the same path, which deletes
  // the blob its entry names, can then never delete the newer bytes.
  const std::lock_guard lock(m_outbox->mutex);
  if (Status written = write_private_file(m_outbox->blob_path(blob), as_text(bytes)); !written) {
    const SyncError error = SyncError::io("outbox write failed: " + written.error());
    log_store_failure(remote_path, error);
    note_unstored_locked(remote_path, bytes, generation, error);
    return false;
  }
  put_entry_locked(remote_path, bytes ? bytes->size() : 0, generation);
  return true;
}

void SyncEngine::put_entry_locked(const std::string& remote_path, std::uint64_t size, std::uint64_t generation) {
  auto& entries = m_outbox->entries;
  std::erase_if(entries, [&](const OutboxEntry& entry) { return entry.remote_path == remote_path; });
  entries.push_back(OutboxEntry{remote_path, outbox_blob_name(remote_path), size, 0, generation});
  // An older upload of the path still held in memory is replaced by this one on disk.
  std::erase_if(m_unstored, [&](const Unstored& held) { return held.remote_path == remote_path; });
}

void SyncEngine::write_index_logged(const std::string& remote_path) {
  const std::lock_guard lock(m_outbox->mutex);
  if (Status written = m_outbox->write_index(); !written) {
    const SyncError error = SyncError::io("outbox index write failed: " + written.error());
    log_store_failure(remote_path, error);
    note_index_unwritten_locked(error);
  }
}

void SyncEngine::note_unstored_locked(const std::string& remote_path, const SyncBytes& bytes, std::uint64_t generation,
                                      const SyncError& error) {
  std::erase_if(m_unstored, [&](const Unstored& held) { return held.remote_path == remote_path; });
  m_unstored.push_back(Unstored{remote_path, bytes, generation});
  m_store_error = error;
  start_restore_locked();
}

void SyncEngine::note_index_unwritten_locked(const SyncError& error) {
  m_index_dirty = true;
  m_store_error = error;
  start_restore_locked();
}

void SyncEngine::start_restore_locked() {
  if (std::exchange(m_restore_running, true)) return;
  start_detached("sync-restore", [self = shared_from_this()] { self->restore_loop(); });
}

void SyncEngine::restore_loop() {
  for (;;) {
    m_clock->sleep_for(kRestoreEvery);
    if (restore_once()) return;
  }
}

bool SyncEngine::restore_once() {
  const std::lock_guard lock(m_outbox->mutex);
  std::optional<SyncError> error;
  std::vector<Unstored> held = std::move(m_unstored);
  m_unstored.clear();
  for (Unstored& item : held) {
    Status written = write_private_file(m_outbox->blob_path(outbox_blob_name(item.remote_path)), as_text(item.bytes));
    if (!written) {
      error = SyncError::io("outbox write failed: " + written.error());
      m_unstored.push_back(std::move(item));
      continue;
    }
    put_entry_locked(item.remote_path, item.bytes ? item.bytes->size() : 0, item.generation);
    m_index_dirty = true;
  }
  if (m_index_dirty) {
    if (Status written = m_outbox->write_index(); written) {
      m_index_dirty = false;
    } else {
      error = SyncError::io("outbox index write failed: " + written.error());
    }
  }
  if (error) {
    m_store_error = std::move(error);
    return false;
  }
  m_store_error.reset();
  m_restore_running = false;
  VARNEL_INFO(kSyncTarget, "sync: uploads held in memory are stored in the outbox again");
  return true;
}

SyncEngine::StoreTrouble SyncEngine::store_trouble() const {
  if (!m_outbox) return {};
  const std::lock_guard lock(m_outbox->mutex);
  return StoreTrouble{m_unstored.size(), m_store_error};
}

std::uint64_t SyncEngine::next_generation() {
  const std::lock_guard lock(m_mutex);
  return ++m_generation;
}

void SyncEngine::queue_task(const std::string& remote_path, SyncBytes bytes, std::uint64_t generation) {
  const std::lock_guard lock(m_mutex);
  const auto now = m_clock->now();
  auto queued = std::find_if(m_queue.begin(), m_queue.end(),
                             [&](const PendingUpload& task) { return task.remote_path == remote_path; });
  if (queued != m_queue.end()) {
    queued->bytes = std::move(bytes);
    queued->due = now;
    queued->attempts = 0;
    queued->generation = generation;
  } else {
    m_queue.push_back(PendingUpload{remote_path, std::move(bytes), now, 0, generation});
  }
}

bool SyncEngine::enqueue_upload(bool enabled, const std::string& remote_path, SyncBytes bytes) {
  if (!enabled) {
    VARNEL_DEBUG(kSyncTarget, "sync: enqueue rejected (disabled)", field("remote_path", remote_path));
    return false;
  }
  if (m_locked_out) return hand_off(remote_path, bytes);
  const std::uint64_t generation = next_generation();
  if (m_outbox && store_outbox_entry(remote_path, bytes, generation)) write_index_logged(remote_path);
  queue_task(remote_path, std::move(bytes), generation);
  return true;
}

bool SyncEngine::path_pending(const std::string& path) {
  {
    const std::lock_guard lock(m_mutex);
    if (m_in_attempt.contains(path)) return true;
    if (std::any_of(m_queue.begin(), m_queue.end(), [&](const PendingUpload& t) { return t.remote_path == path; })) {
      return true;
    }
    if (std::any_of(m_recent.begin(), m_recent.end(), [&](const auto& r) { return r.first == path; })) return true;
  }
  if (m_outbox) {
    const std::lock_guard lock(m_outbox->mutex);
    const auto& entries = m_outbox->entries;
    return std::any_of(entries.begin(), entries.end(), [&](const OutboxEntry& e) { return e.remote_path == path; });
  }
  return false;
}

std::string SyncEngine::free_remote_path(const std::string& wanted, const std::set<std::string>& taken) {
  const std::time_t second = std::chrono::system_clock::to_time_t(m_clock->wall_now());
  {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_recent, [&](const auto& r) { return r.second != second; });
  }
  std::string path = wanted;
  for (unsigned n = 1; taken.contains(path) || path_pending(path); ++n) path = remote_path_with_suffix(wanted, n);
  const std::lock_guard lock(m_mutex);
  m_recent.emplace_back(path, second);
  return path;
}

void SyncEngine::enqueue_capture(bool enabled, std::string remote_path, SyncBytes bytes,
                                 std::function<void()> settled) {
  bool start = false;
  {
    const std::lock_guard lock(m_mutex);
    m_store_jobs.push_back(StoreJob{enabled, std::move(remote_path), std::move(bytes), std::move(settled)});
    start = !std::exchange(m_store_running, true);
  }
  if (start) start_detached("sync-store", [self = shared_from_this()] { self->store_loop(); });
}

void SyncEngine::store_loop() {
  for (;;) {
    // Everything waiting is stored as one batch: each blob on its own, the index once for all of them.
    std::vector<StoreJob> batch;
    {
      const std::lock_guard lock(m_mutex);
      if (m_store_jobs.empty()) {
        m_store_running = false;
        return;
      }
      // The callers' callbacks go with the batch: they are called once, when it is settled.
      for (StoreJob& job : m_store_jobs)
        batch.push_back(StoreJob{job.enabled, job.remote_path, job.bytes, std::exchange(job.settled, nullptr)});
    }
    if (m_locked_out) {
      // The holder gives each a free remote path when it adopts it.
      for (const StoreJob& job : batch) {
        if (job.enabled) {
          (void)hand_off(job.remote_path, job.bytes);
        } else {
          VARNEL_DEBUG(kSyncTarget, "sync: enqueue rejected (disabled)", field("remote_path", job.remote_path));
        }
      }
      {
        const std::lock_guard lock(m_mutex);
        m_store_jobs.erase(m_store_jobs.begin(), m_store_jobs.begin() + static_cast<std::ptrdiff_t>(batch.size()));
      }
      // Handed off (or refused), each is as settled as it will be in this process.
      for (StoreJob& job : batch) {
        if (job.settled) job.settled();
      }
      continue;
    }
    // Held until every path chosen below is queued: an adoption of another instance's capture never picks one.
    std::unique_lock naming(m_naming_mutex);
    struct Stored {
      std::string path;
      SyncBytes bytes;
      std::uint64_t generation;
    };
    std::vector<Stored> stored;
    std::vector<std::optional<StagedFile>> blobs;
    std::vector<std::optional<SyncError>> stage_errors;
    std::set<std::string> batch_paths;  // not yet pending anywhere else
    for (StoreJob& job : batch) {
      if (!job.enabled) {
        VARNEL_DEBUG(kSyncTarget, "sync: enqueue rejected (disabled)", field("remote_path", job.remote_path));
        continue;
      }
      std::string path = free_remote_path(job.remote_path, batch_paths);
      batch_paths.insert(path);
      const std::uint64_t generation = next_generation();
      if (m_outbox) {
        Result<StagedFile> staged = StagedFile::stage(m_outbox->blob_path(outbox_blob_name(path)), as_text(job.bytes));
        if (staged) {
          blobs.emplace_back(std::move(*staged));
          stage_errors.emplace_back(std::nullopt);
        } else {
          blobs.emplace_back(std::nullopt);
          stage_errors.emplace_back(SyncError::io("outbox write failed: " + staged.error()));
          log_store_failure(path, *stage_errors.back());
        }
      }
      stored.push_back(Stored{std::move(path), std::move(job.bytes), generation});
    }
    if (m_outbox && !stored.empty()) {
      for (std::optional<StagedFile>& blob : blobs) {
        if (blob) (void)blob->flush();  // an error shows again at the commit
      }
      // Renamed under the outbox lock, as for a single enqueue: an older success never deletes a newer blob.
      const std::lock_guard lock(m_outbox->mutex);
      bool changed = false;
      for (std::size_t i = 0; i < stored.size(); ++i) {
        if (!blobs[i]) {
          note_unstored_locked(stored[i].path, stored[i].bytes, stored[i].generation, *stage_errors[i]);
          continue;
        }
        if (Status committed = blobs[i]->commit(); !committed) {
          const SyncError error = SyncError::io("outbox write failed: " + committed.error());
          log_store_failure(stored[i].path, error);
          note_unstored_locked(stored[i].path, stored[i].bytes, stored[i].generation, error);
          continue;
        }
        put_entry_locked(stored[i].path, stored[i].bytes ? stored[i].bytes->size() : 0, stored[i].generation);
        changed = true;
      }
      if (changed) {
        sync_dir(m_outbox->dir / "blobs");
        if (Status written = m_outbox->write_index(); !written) {
          const SyncError error = SyncError::io("outbox index write failed: " + written.error());
          log_store_failure(stored.back().path, error);
          note_index_unwritten_locked(error);
        }
      }
    }
    for (Stored& item : stored) queue_task(item.path, std::move(item.bytes), item.generation);
    naming.unlock();
    {
      // The jobs leave the list only now, so the engine never looks idle while a capture is on its way in.
      const std::lock_guard lock(m_mutex);
      m_store_jobs.erase(m_store_jobs.begin(), m_store_jobs.begin() + static_cast<std::ptrdiff_t>(batch.size()));
    }
    for (StoreJob& job : batch) {
      if (job.settled) job.settled();
    }
    if (!stored.empty()) ensure_flush_worker();
  }
}

}  // namespace varnel::kit
