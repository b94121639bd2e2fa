#include "kit/sync_engine.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "kit/logging.h"
#include "kit/posix_io.h"
#include "kit/regular_file.h"
#include "kit/remote_name.h"
#include "kit/thread.h"

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SystemSyncClock final : public SyncClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  void sleep_for(std::chrono::milliseconds step) const override { std::this_thread::sleep_for(step); }
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
};

std::string_view as_text(const SyncBytes& bytes) {
  if (!bytes || bytes->empty()) return {};
  return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

// Threads the engine starts hold a handle to it; a thread that cannot start is fatal.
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

// Takes the data folder's lock file, held as long as the descriptor stays open. Fails when another engine (in this
// or another process) holds it.
Result<UniqueFd> lock_data_dir(const fs::path& data_dir) {
  const fs::path path = data_dir / "sync.lock";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd) return fail(errno_text("open " + path.string(), errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return fail(errno_text("lock " + path.string(), errno));
  }
  return fd;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Removes the temporary files of writes a crash interrupted and, when `blobs_too`, the blobs that `named` (the
// blobs of the index as read) does not hold. The caller holds the data folder's lock and the outbox lock.
void clean_after_crash(const fs::path& data_dir, const SyncOutbox& outbox, const std::set<std::string>& named,
                       bool blobs_too) {
  std::uint64_t removed = 0;
  auto remove_stale = [&](const fs::path& dir, auto&& stale) {
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      std::error_code ignored;
      if (!it->is_regular_file(ignored) || !stale(name)) continue;
      if (fs::remove(it->path(), ignored)) ++removed;
    }
  };
  remove_stale(data_dir, [](const std::string& name) { return starts_with(name, "sync-history.json.tmp."); });
  remove_stale(outbox.dir, [](const std::string& name) { return starts_with(name, "index.json.tmp."); });
  remove_stale(outbox.dir / "blobs", [&](const std::string& name) {
    // A staged blob: "<blob name>.tmp" and six random characters.
    if (name.size() == 38 && is_outbox_blob_name(name.substr(0, 28)) && name.substr(28, 4) == ".tmp") return true;
    return blobs_too && is_outbox_blob_name(name) && !named.contains(name);
  });
  if (removed > 0) VARNEL_INFO(kSyncTarget, "sync: files of an interrupted run removed", field("files", removed));
}

using StartWarning = SyncEngine::StartWarning;

void warn_at_start(std::vector<StartWarning>& warnings, StartWarning warning) {
  VARNEL_WARN(kSyncTarget, warning.message, field("path", warning.path), display("detail", warning.detail));
  warnings.push_back(std::move(warning));
}

// An entry whose blob cannot be read at start is dropped; its blob, if there is one, is kept aside beside the index
// as "<blob>.bad" (".bad.1", ... when that name is taken), never replacing an earlier one. False when a blob is
// there but could not be moved. The caller holds the outbox lock.
bool keep_dropped_blob(const SyncOutbox& outbox, const OutboxEntry& entry, const FileReadFailure& why,
                       std::vector<StartWarning>& warnings) {
  const fs::path blob = outbox.blob_path(entry.blob);
  if (why.kind == FileReadError::Missing) {
    warn_at_start(warnings, {"sync: outbox entry dropped, its blob is missing", entry.remote_path, blob.string()});
    return true;
  }
  for (unsigned n = 0; n < 100; ++n) {
    const fs::path aside = outbox.dir / (entry.blob + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n)));
    if (::renameat2(AT_FDCWD, blob.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      warn_at_start(warnings, {"sync: outbox entry dropped, its unreadable blob kept aside", entry.remote_path,
                               why.message + "; kept as " + aside.string()});
      return true;
    }
    if (errno != EEXIST) break;
  }
  warn_at_start(warnings, {"sync: unreadable outbox blob left in place", entry.remote_path,
                           why.message + "; cannot move " + blob.string() + ": " + std::strerror(errno)});
  return false;
}

constexpr std::string_view kLockedOutText = "outbox in use by another process";
// How often uploads held in memory for want of disk space are written to the outbox again.
constexpr std::chrono::milliseconds kRestoreEvery = 5s;

void log_locked_out(const std::string& remote_path) {
  VARNEL_WARN(kSyncTarget, "sync: upload dropped, outbox in use by another process", field("path", remote_path));
}

void erase_one(std::multiset<std::string>& set, const std::string& value) {
  if (auto it = set.find(value); it != set.end()) set.erase(it);
}

}  // namespace

std::shared_ptr<const SyncClock> system_sync_clock() {
  static const auto clock = std::make_shared<const SystemSyncClock>();
  return clock;
}

std::string sync_timestamp(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text.data(), n);
}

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

SyncEngine::SyncEngine(Options options)
    : m_backend(std::move(options.backend)), m_clock(options.clock ? std::move(options.clock) : system_sync_clock()) {}

std::shared_ptr<SyncEngine> SyncEngine::open(Options options) {
  const std::optional<fs::path> data_dir = options.data_dir;
  std::shared_ptr<SyncEngine> engine(new SyncEngine(std::move(options)));
  if (!data_dir) return engine;

  make_private_dirs(*data_dir);
  // One engine per data folder: a second one would send, retry and delete the same uploads as the first.
  Result<UniqueFd> lock = lock_data_dir(*data_dir);
  if (!lock) {
    engine->m_locked_out = true;
    VARNEL_WARN(kSyncTarget, "sync: outbox in use by another process, sync engine not started", field("dir", *data_dir),
                field("error", lock.error()));
    return engine;
  }
  engine->m_lock = std::move(*lock);

  engine->m_outbox = std::make_unique<SyncOutbox>();
  SyncOutbox& outbox = *engine->m_outbox;
  outbox.dir = *data_dir / "outbox";
  make_private_dirs(outbox.dir);

  // A damaged or unreadable index is kept aside for the user, never silently replaced by an empty one.
  std::vector<OutboxEntry> entries;
  const Result<std::string, FileReadFailure> index = read_regular_file(outbox.index_path(), kMaxListFileBytes);
  const bool index_missing = !index && index.error().kind == FileReadError::Missing;
  std::optional<std::vector<OutboxEntry>> parsed;
  if (index) parsed = parse_outbox_index(*index);
  if (parsed) {
    entries = std::move(*parsed);
  } else if (!index_missing) {
    std::error_code ignored;
    fs::rename(outbox.index_path(), outbox.dir / "index.json.bad", ignored);
    warn_at_start(engine->m_start_warnings,
                  {"sync: damaged outbox index kept aside", (outbox.dir / "index.json.bad").string(),
                   index ? std::string("not an index") : index.error().message});
  }
  make_private_dirs(outbox.dir / "blobs");

  std::vector<HistoryRecord> records;
  if (std::optional<std::string> text = read_whole_file(*data_dir / "sync-history.json")) {
    records = parse_history(*text);
  }
  engine->m_history = std::make_unique<SyncHistory>(*data_dir / "sync-history.json", std::move(records));

  std::vector<PendingUpload> resumed;
  {
    const std::lock_guard lock_outbox(outbox.mutex);
    // The clean-up below deletes only blobs that no entry of the index as read names: the blob of an entry dropped
    // now may be the user's only copy of that capture.
    std::set<std::string> named;
    for (const OutboxEntry& entry : entries) named.insert(entry.blob);
    for (OutboxEntry& entry : entries) {
      // Only a name this engine makes is opened, so a crafted index cannot send another file.
      if (!is_outbox_blob_name(entry.blob)) continue;
      // The bytes are read when the upload is attempted; here only that the blob is there to be read.
      const Result<std::uint64_t, FileReadFailure> size =
          regular_file_size(outbox.blob_path(entry.blob), kMaxBlobBytes);
      if (!size) {
        if (!keep_dropped_blob(outbox, entry, size.error(), engine->m_start_warnings)) {
          // Neither readable nor moved aside: the entry stays (unqueued, as a given-up one), so no later start
          // takes its blob for an orphan.
          outbox.entries.push_back(entry);
        }
        continue;
      }
      entry.bytes = *size;
      entry.generation = ++engine->m_generation;
      outbox.entries.push_back(entry);
      PendingUpload task{entry.remote_path, nullptr, engine->m_clock->now(), 0, entry.generation, entry.bytes};
      resumed.push_back(std::move(task));
    }
    (void)outbox.write_index();
    // What a crash left behind. Blobs no entry names go only when the index was read: beside a damaged one they
    // are the user's only copy of its uploads.
    clean_after_crash(*data_dir, outbox, named, parsed.has_value() || index_missing);
  }
  if (!resumed.empty()) {
    const std::lock_guard lock_engine(engine->m_mutex);
    for (PendingUpload& task : resumed) engine->m_queue.push_back(std::move(task));
    VARNEL_INFO(kSyncTarget, "sync: outbox resumed on startup", field("pending", engine->m_queue.size()));
  }
  return engine;
}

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

void SyncEngine::log_start_warnings() const {
  for (const StartWarning& warning : m_start_warnings) {
    VARNEL_WARN(kSyncTarget, warning.message, field("path", warning.path), display("detail", warning.detail));
  }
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
  if (m_locked_out) {
    log_locked_out(remote_path);
    return false;
  }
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

void SyncEngine::enqueue_capture(bool enabled, std::string remote_path, SyncBytes bytes) {
  if (m_locked_out && enabled) {
    log_locked_out(remote_path);
    return;
  }
  bool start = false;
  {
    const std::lock_guard lock(m_mutex);
    m_store_jobs.push_back(StoreJob{enabled, std::move(remote_path), std::move(bytes)});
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
      for (StoreJob& job : m_store_jobs) batch.push_back(job);
    }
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
    {
      // The jobs leave the list only now, so the engine never looks idle while a capture is on its way in.
      const std::lock_guard lock(m_mutex);
      m_store_jobs.erase(m_store_jobs.begin(), m_store_jobs.begin() + static_cast<std::ptrdiff_t>(batch.size()));
    }
    if (!stored.empty()) ensure_flush_worker();
  }
}

void SyncEngine::ensure_flush_worker() {
  if (m_locked_out) return;
  {
    const std::lock_guard lock(m_mutex);
    if (m_running) return;
    m_running = true;
  }
  start_detached("sync-flush", [self = shared_from_this()] { self->flush_loop(); });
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

PassSummary SyncEngine::run_tasks(SyncPass& pass, std::vector<PendingUpload> tasks) {
  PassSummary summary;
  for (PendingUpload& task : tasks) {
    std::optional<SyncError> read_error;
    if (!task.bytes && m_outbox) {
      std::optional<Result<SyncBytes, SyncError>> loaded = load_for_attempt(task);
      if (!loaded) {
        // A newer upload of the path replaced this one in the outbox; that one is queued and is sent instead.
        const std::lock_guard lock(m_mutex);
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

void SyncEngine::flush_loop() {
  for (;;) {
    std::vector<PendingUpload> due;
    bool wait = false;
    {
      const std::lock_guard lock(m_mutex);
      const auto now = m_clock->now();
      std::deque<PendingUpload> rest;
      for (PendingUpload& task : m_queue) {
        // A path whose upload is still in attempt waits, so two versions never race to the server.
        if (task.due <= now && !m_in_attempt.contains(task.remote_path)) {
          m_in_attempt.insert(task.remote_path);
          due.push_back(std::move(task));
        } else {
          rest.push_back(std::move(task));
        }
      }
      m_queue = std::move(rest);
      if (due.empty()) {
        if (m_queue.empty()) {
          m_running = false;
          return;
        }
        wait = true;
      }
    }
    if (wait) {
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
    if (summary.uploaded + summary.failed > 0) {
      VARNEL_INFO(kSyncTarget, "sync: pass finished", field("uploaded", summary.uploaded),
                  field("failed", summary.failed));
      const std::lock_guard lock(m_mutex);
      m_last = std::move(summary);
    }
  }
}

std::optional<PassSummary> SyncEngine::run_pass_now() {
  if (!m_backend->enabled()) return std::nullopt;
  if (m_locked_out) {
    return PassSummary{0, 0, 0, sync_error_code(SyncError::io(std::string(kLockedOutText))),
                       sync_timestamp(m_clock->wall_now())};
  }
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

std::optional<SyncBytes> SyncEngine::load_outbox_upload(const std::string& remote_path) {
  if (!m_outbox) return std::nullopt;
  const std::lock_guard lock(m_outbox->mutex);
  const auto& entries = m_outbox->entries;
  auto entry =
      std::find_if(entries.begin(), entries.end(), [&](const OutboxEntry& e) { return e.remote_path == remote_path; });
  if (entry == entries.end() || !is_outbox_blob_name(entry->blob)) return std::nullopt;
  std::optional<std::string> blob = read_whole_file(m_outbox->blob_path(entry->blob), kMaxBlobBytes);
  if (!blob) return std::nullopt;
  return std::make_shared<const std::vector<std::uint8_t>>(blob->begin(), blob->end());
}

bool SyncEngine::retry(bool enabled, const std::string& remote_path) {
  if (!m_outbox) return false;
  std::optional<SyncBytes> bytes = load_outbox_upload(remote_path);
  if (!bytes || !enqueue_upload(enabled, remote_path, std::move(*bytes))) return false;
  ensure_flush_worker();
  return true;
}

SyncEngine::Counts SyncEngine::counts() const {
  const std::lock_guard lock(m_mutex);
  Counts counts;
  counts.queued = m_queue.size();
  counts.failed_pending = static_cast<std::size_t>(
      std::count_if(m_queue.begin(), m_queue.end(), [](const PendingUpload& t) { return t.attempts > 0; }));
  counts.worker_running = m_running;
  counts.storing = m_store_jobs.size();
  counts.in_attempt = m_in_attempt.size();
  return counts;
}

std::optional<PassSummary> SyncEngine::last_summary() const {
  const std::lock_guard lock(m_mutex);
  return m_last;
}

std::vector<HistoryRecord> SyncEngine::history_snapshot() const {
  return m_history ? m_history->snapshot() : std::vector<HistoryRecord>{};
}

std::vector<OutboxEntry> SyncEngine::outbox_snapshot() const {
  if (!m_outbox) return {};
  const std::lock_guard lock(m_outbox->mutex);
  return m_outbox->entries;
}

bool SyncEngine::wait_idle(std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const Counts now = counts();
    if (now.queued == 0 && now.storing == 0 && now.in_attempt == 0 && !now.worker_running) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace varnel::kit
