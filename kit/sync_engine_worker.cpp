// The flush worker and the manual pass: due uploads taken from the queue, read from their blobs and sent through
// the backend's pass, one attempt each.
#include <chrono>
#include <deque>
#include <memory>
#include <utility>

#include "kit/logging.h"
#include "kit/regular_file.h"
#include "kit/sync_engine.h"
#include "kit/sync_engine_parts.h"

namespace varnel::kit {
namespace {

using namespace std::chrono_literals;
using sync_parts::erase_one;
using sync_parts::start_detached;

// Only run_pass_now uses this text: wrapped as an Io error it comes back as "sync_io: outbox in
// use by another process".
constexpr std::string_view kLockedOutText = "outbox in use by another process";

}  // namespace

// Testing and setting m_running under one hold of m_mutex lets just one of several simultaneous
// callers start a thread. An engine that is locked out of the outbox gets no worker.
void SyncEngine::ensure_flush_worker() {
  if (m_locked_out) return;
  {
    const std::lock_guard lock(m_mutex);
    if (m_running) return;
    m_running = true;
  }
  // The lambda owns a shared_ptr to the engine, so the engine outlives the detached thread's use
  // of it even when the last outside owner lets go.
  start_detached("sync-flush", [self = shared_from_this()] { self->flush_loop(); });
}

// Expects the caller to have put each task's path into m_in_attempt already. Only final outcomes
// are counted, so a task that will be retried shows in neither number, and summary.error keeps the
// code of the first upload given up.
PassSummary SyncEngine::run_tasks(SyncPass& pass, std::vector<PendingUpload> tasks) {
  PassSummary summary;
  for (PendingUpload& task : tasks) {
    std::optional<SyncError> read_error;
    // A task that still carries its bytes skips the read, and without an outbox there is nothing
    // to read from.
    if (!task.bytes && m_outbox) {
      std::optional<Result<SyncBytes, SyncError>> loaded = load_for_attempt(task);
      if (!loaded) {
        // A newer upload of the path replaced this one in the outbox; that one is queued and is sent instead.
        const std::lock_guard lock(m_mutex);
        // This task never reaches apply_outcome, so its path is released here; left in
        // m_in_attempt it would hold back the newer upload for good.
        erase_one(m_in_attempt, task.remote_path);
        continue;
      }
      if (*loaded) {
        task.bytes = std::move(**loaded);
      } else {
        read_error = loaded->error();
      }
    }
    // A blob that cannot be read fails the attempt like a failed request, with the same retries.
    const UploadResult result = read_error ? UploadResult(Unexpected(*read_error)) : pass.upload(task);
    const std::optional<std::string> code = result ? std::nullopt : std::optional(sync_error_code(result.error()));
    switch (apply_outcome(std::move(task), result)) {
      case UploadOutcome::Uploaded:
        ++summary.uploaded;
        break;
      case UploadOutcome::GivenUp:
        ++summary.failed;
        if (!summary.error) summary.error = code;
        break;
      default:
        break;
    }
  }
  summary.finished_at = sync_timestamp(m_clock->wall_now());
  return summary;
}

// Each round sorts the queue into due and waiting tasks under the lock, then sends the due ones
// with the lock released. The loop ends when the queue is empty or the backend cannot be used.
void SyncEngine::flush_loop() {
  for (;;) {
    adopt_handoffs();
    std::vector<PendingUpload> due;
    bool wait = false;
    {
      const std::lock_guard lock(m_mutex);
      const auto now = m_clock->now();
      std::deque<PendingUpload> rest;
      for (PendingUpload& task : m_queue) {
        // A path whose upload is still in attempt waits, so two versions never race to the server.
        if (task.due <= now && !m_in_attempt.contains(task.remote_path)) {
          // Inserting during the scan also catches duplicates: with two due tasks for "a.png" the
          // first is taken and the second goes to rest.
          m_in_attempt.insert(task.remote_path);
          due.push_back(std::move(task));
        } else {
          rest.push_back(std::move(task));
        }
      }
      m_queue = std::move(rest);
      if (due.empty()) {
        if (m_queue.empty()) {
          // Cleared in the same lock hold that found the queue empty, so whoever queues a task
          // afterwards and calls ensure_flush_worker gets a new thread.
          m_running = false;
          return;
        }
        wait = true;
      }
    }
    if (wait) {
      // Sleeps outside the lock so that others can queue meanwhile. A task can start about half a
      // second after it falls due.
      m_clock->sleep_for(500ms);
      continue;
    }
    if (!m_backend->enabled()) {
      requeue_all(std::move(due), true);
      return;
    }
    if (std::optional<SyncError> error = m_backend->check()) {
      VARNEL_WARN(kSyncTarget, "sync: flush loop paused (config incomplete)", field("error", sync_error_text(*error)));
      requeue_all(std::move(due), true);
      return;
    }
    Result<std::unique_ptr<SyncPass>, SyncError> pass = m_backend->open_pass();
    if (!pass) {
      VARNEL_WARN(kSyncTarget, "sync: flush loop paused (target build failed)",
                  field("error", sync_error_text(pass.error())));
      requeue_all(std::move(due), true);
      return;
    }
    PassSummary summary = run_tasks(**pass, std::move(due));
    // A round where every task is to be retried gives 0 + 0 and leaves the previous m_last in
    // place.
    if (summary.uploaded + summary.failed > 0) {
      VARNEL_INFO(kSyncTarget, "sync: pass finished", field("uploaded", summary.uploaded),
                  field("failed", summary.failed));
      const std::lock_guard lock(m_mutex);
      m_last = std::move(summary);
    }
  }
}

// Takes every queued task whose path is not in attempt, whatever its due time, and sends the batch
// on the calling thread. Answers nullopt when the backend is disabled; the locked-out and
// nothing-to-do answers are returned without being stored in m_last.
std::optional<PassSummary> SyncEngine::run_pass_now() {
  if (!m_backend->enabled()) return std::nullopt;
  if (m_locked_out) {
    return PassSummary{0, 0, 0, sync_error_code(SyncError::io(std::string(kLockedOutText))),
                       sync_timestamp(m_clock->wall_now())};
  }
  adopt_handoffs();
  std::vector<PendingUpload> tasks;
  {
    const std::lock_guard lock(m_mutex);
    std::deque<PendingUpload> rest;
    for (PendingUpload& task : m_queue) {
      if (m_in_attempt.contains(task.remote_path)) {
        rest.push_back(std::move(task));
      } else {
        m_in_attempt.insert(task.remote_path);
        tasks.push_back(std::move(task));
      }
    }
    m_queue = std::move(rest);
  }
  if (tasks.empty()) return PassSummary{0, 0, 0, std::nullopt, sync_timestamp(m_clock->wall_now())};

  PassSummary summary;
  // Hands the whole batch back when no pass could be opened. The size is read before the move,
  // which leaves tasks without its contents.
  auto put_back = [&](const SyncError& error) {
    summary.failed = tasks.size();
    summary.error = sync_error_code(error);
    requeue_all(std::move(tasks), false);
    summary.finished_at = sync_timestamp(m_clock->wall_now());
  };
  if (std::optional<SyncError> error = m_backend->check()) {
    put_back(*error);
  } else if (Result<std::unique_ptr<SyncPass>, SyncError> pass = m_backend->open_pass(); !pass) {
    VARNEL_WARN(kSyncTarget, "sync: target build failed", field("error", sync_error_text(pass.error())));
    put_back(pass.error());
  } else {
    summary = run_tasks(**pass, std::move(tasks));
    VARNEL_INFO(kSyncTarget, "sync: batch finished", field("uploaded", summary.uploaded),
                field("failed", summary.failed));
  }
  const std::lock_guard lock(m_mutex);
  m_last = summary;
  return summary;
}

// Gives nullopt when the task is outdated, an error when the attempt should fail, and the bytes
// otherwise. For a task of generation 3, an entry of generation 5 means outdated, 3 is read, and 2
// or no entry at all is an Io error.
std::optional<Result<SyncBytes, SyncError>> SyncEngine::load_for_attempt(const PendingUpload& task) {
  // Read under the outbox lock, as a retry's load is: a newer enqueue of the path cannot swap the blob meanwhile.
  const std::lock_guard lock(m_outbox->mutex);
  const auto& entries = m_outbox->entries;
  auto entry = std::find_if(entries.begin(), entries.end(),
                            [&](const OutboxEntry& e) { return e.remote_path == task.remote_path; });
  if (entry != entries.end() && entry->generation > task.generation) return std::nullopt;
  if (entry == entries.end() || entry->generation != task.generation) {
    return Result<SyncBytes, SyncError>(Unexpected(SyncError::io("outbox read failed: entry missing")));
  }
  Result<std::string, FileReadFailure> blob = read_regular_file(m_outbox->blob_path(entry->blob), kMaxBlobBytes);
  if (!blob) {
    return Result<SyncBytes, SyncError>(Unexpected(SyncError::io("outbox read failed: " + blob.error().message)));
  }
  return Result<SyncBytes, SyncError>(std::make_shared<const std::vector<std::uint8_t>>(blob->begin(), blob->end()));
}

}  // namespace varnel::kit
