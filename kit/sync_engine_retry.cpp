// What follows an attempt: a success recorded and its outbox entry removed, a failure retried after 1, 5, 30 and
// 120 seconds and then given up; and uploads put back in the queue.
#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "kit/logging.h"
#include "kit/sync_engine.h"
#include "kit/sync_engine_parts.h"

namespace varnel::kit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sync_parts::erase_one;

std::optional<std::chrono::seconds> retry_delay(std::uint32_t attempts) {
  switch (attempts) {
    case 1:
      return 1s;
    case 2:
      return 5s;
    case 3:
      return 30s;
    case 4:
      return 120s;
    default:
      return std::nullopt;
  }
}

void SyncEngine::requeue_all(std::vector<PendingUpload> tasks, bool stop_worker) {
  if (m_outbox && !tasks.empty()) {
    const std::lock_guard lock(m_outbox->mutex);
    bool changed = false;
    for (PendingUpload& task : tasks) {
      for (OutboxEntry& entry : m_outbox->entries) {
        if (entry.remote_path != task.remote_path) continue;
        if (entry.generation == task.generation) {
          if (entry.attempts != task.attempts) {
            entry.attempts = task.attempts;
            changed = true;
          }
          // Its blob holds the bytes: a waiting upload keeps no copy in memory, and reads it at its next attempt.
          if (task.bytes) {
            task.stored_size = task.bytes->size();
            task.bytes.reset();
          }
        }
        break;
      }
    }
    if (changed) (void)m_outbox->write_index();
  }
  const std::lock_guard lock(m_mutex);
  for (PendingUpload& task : tasks) {
    erase_one(m_in_attempt, task.remote_path);
    // A newer enqueue of the same path already waits: the older bytes must never follow it to the server.
    const bool superseded = std::any_of(m_queue.begin(), m_queue.end(), [&](const PendingUpload& queued) {
      return queued.remote_path == task.remote_path && queued.generation > task.generation;
    });
    if (!superseded) m_queue.push_back(std::move(task));
  }
  if (stop_worker) m_running = false;
}

void SyncEngine::requeue_upload(PendingUpload task) {
  std::vector<PendingUpload> one;
  one.push_back(std::move(task));
  requeue_all(std::move(one), false);
}

UploadOutcome SyncEngine::apply_upload_outcome(PendingUpload task, const SyncResult& result) {
  UploadResult outcome = result ? UploadResult(task.remote_path) : UploadResult(Unexpected(result.error()));
  return apply_outcome(std::move(task), outcome);
}

UploadOutcome SyncEngine::apply_outcome(PendingUpload task, const UploadResult& result) {
  if (result) {
    // Each success is on disk as it happens, so a crash later in the pass loses none. The record names the file
    // as written, which differs from the task's path when that name was taken on the server. It is written before
    // the outbox entry goes, and the entry goes only once it is: a stop between the two leaves the upload in the
    // outbox (the next start finds it on the server and records it), never on the server without a record.
    bool recorded = true;
    if (m_history) {
      const Status written = m_history->push(HistoryRecord{
          *result, task.size(), "success", std::nullopt, task.attempts + 1, true, sync_timestamp(m_clock->wall_now())});
      if (!written) {
        recorded = false;
        VARNEL_WARN(kSyncTarget, "sync: history write failed, uploaded entry kept in the outbox",
                    field("path", task.remote_path), field("error", written.error()));
      }
    }
    if (m_outbox) {
      const std::lock_guard lock(m_outbox->mutex);
      // Sent: the copy held in memory for want of disk space is no longer needed.
      std::erase_if(m_unstored, [&](const Unstored& held) {
        return held.remote_path == task.remote_path && held.generation == task.generation;
      });
      auto& entries = m_outbox->entries;
      auto entry = std::find_if(entries.begin(), entries.end(),
                                [&](const OutboxEntry& e) { return e.remote_path == task.remote_path; });
      // Only the entry of this very enqueue goes: a newer upload of the same path keeps its entry and blob.
      if (recorded && entry != entries.end() && entry->generation == task.generation) {
        std::error_code ignored;
        fs::remove(m_outbox->blob_path(entry->blob), ignored);
        entries.erase(entry);
        (void)m_outbox->write_index();
      }
    }
    const std::lock_guard lock(m_mutex);
    erase_one(m_in_attempt, task.remote_path);
    return UploadOutcome::Uploaded;
  }

  const SyncError& error = result.error();
  task.attempts += 1;
  if (const std::optional<std::chrono::seconds> delay = retry_delay(task.attempts)) {
    task.due = m_clock->now() + *delay;
    VARNEL_WARN(kSyncTarget, "sync: task scheduled for retry", field("path", task.remote_path),
                field("attempts", task.attempts), display("retry_in", std::to_string(delay->count()) + "s"),
                field("error", sync_error_text(error)));
    requeue_upload(std::move(task));
    return UploadOutcome::RetryScheduled;
  }
  if (m_history) {
    // A write error is left to the next write, which carries the record.
    (void)m_history->push(HistoryRecord{task.remote_path, task.size(), "failed", sync_error_code(error), task.attempts,
                                        true, sync_timestamp(m_clock->wall_now())});
  }
  VARNEL_WARN(kSyncTarget, "sync: task dead-lettered", field("path", task.remote_path),
              field("attempts", task.attempts), field("error", sync_error_text(error)));
  const std::lock_guard lock(m_mutex);
  erase_one(m_in_attempt, task.remote_path);
  return UploadOutcome::GivenUp;
}

bool SyncEngine::retry(bool enabled, const std::string& remote_path) {
  if (!m_outbox) return false;
  std::optional<SyncBytes> bytes = load_outbox_upload(remote_path);
  if (!bytes || !enqueue_upload(enabled, remote_path, std::move(*bytes))) return false;
  ensure_flush_worker();
  return true;
}

}  // namespace varnel::kit
