#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/posix_io.h"
#include "kit/result.h"
#include "kit/sync_error.h"
#include "kit/sync_outbox.h"
#include "kit/remote_name.h"

// The background upload engine: an outbox on disk that survives restarts, a queue in memory, one flush worker
// with retries after 1, 5, 30 and 120 seconds, and a history of final outcomes. It knows nothing of the server
// or the settings: its owner hands it a SyncBackend, asked again at every pass.
namespace varnel::kit {

inline constexpr std::string_view kSyncTarget = "mabrel::sync_engine";

using SyncBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// An upload waiting for an attempt, or in one.
struct PendingUpload {
  std::string remote_path;
  SyncBytes bytes;  // null while the bytes wait in the outbox blob: read when the upload is attempted
  std::chrono::steady_clock::time_point due;
  std::uint32_t attempts = 0;
  std::uint64_t generation = 0;   // which enqueue made it; a newer enqueue of the same path supersedes it
  std::uint64_t stored_size = 0;  // the blob's size while `bytes` is null
  std::uint64_t size() const { return bytes ? bytes->size() : stored_size; }
};

// The result of one upload pass.
struct PassSummary {
  std::uint64_t uploaded = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> error;  // code text of the first upload given up
  std::string finished_at;
  bool operator==(const PassSummary&) const = default;
};

// Where the engine reads time: a port so tests run the retry schedule on a fake clock. Thread-safe.
class SyncClock {
 public:
  virtual ~SyncClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds step) const = 0;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
};
std::shared_ptr<const SyncClock> system_sync_clock();

// Local time as "%Y-%m-%d %H:%M:%S".
std::string sync_timestamp(std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

// An upload's result: the remote path actually written (another than the task's when its name was taken).
using UploadResult = Result<std::string, SyncError>;

// The server side of one pass: built at the start of a pass, used by one thread, dropped at its end.
class SyncPass {
 public:
  virtual ~SyncPass() = default;
  virtual UploadResult upload(const PendingUpload& task) = 0;
};

// What the engine asks its owner at every pass, so a changed setting or password reaches a running worker.
// Called from the worker and the manual pass, never under an engine lock.
class SyncBackend {
 public:
  virtual ~SyncBackend() = default;
  virtual bool enabled() = 0;
  // The settings check (no network); an error pauses the pass.
  virtual std::optional<SyncError> check() = 0;
  // The target for one pass (reads the password); an error pauses the pass.
  virtual Result<std::unique_ptr<SyncPass>, SyncError> open_pass() = 0;
};

enum class UploadOutcome { Uploaded, RetryScheduled, GivenUp, Superseded };

// Delay before the next attempt after `attempts` failures; nullopt from the fifth: the upload is given up.
std::optional<std::chrono::seconds> retry_delay(std::uint32_t attempts);

class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
 public:
  struct Options {
    std::optional<std::filesystem::path> data_dir;  // none: nothing on disk
    std::shared_ptr<SyncBackend> backend;
    std::shared_ptr<const SyncClock> clock;  // null: the system clock
  };
  // Locks the data folder (another engine holding it leaves this one locked out), reads the outbox index and the
  // history, keeps an index it cannot read aside as index.json.bad (and every blob beside it as outbox/<blob>.bad),
  // rewrites the index, removes what an interrupted run left and queues the resumed uploads. Blobs are only looked
  // at (a regular file that opens), not read: each is read when its upload is attempted. An entry is dropped only
  // when its blob is missing, not a regular file or over the cap, and such a blob is kept aside as
  // outbox/<blob>.bad; a blob the system refuses for now (permissions, an I/O error, no free descriptor) is queued
  // as any other and its attempt retried. Starts no worker.
  static std::shared_ptr<SyncEngine> open(Options options);

  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // Stores the upload in the outbox and queues it, on the calling thread; false (nothing stored) when disabled.
  bool enqueue_upload(bool enabled, const std::string& remote_path, SyncBytes bytes);
  // For captures: returns at once; a store thread gives the upload a free remote path (a path still pending or
  // queued this second gets "-1", "-2", ... before its extension), stores and queues it and starts the worker.
  // `settled`, when given, is called once the upload is on disk in the outbox, or held in memory because it could
  // not be written, or refused (disabled, locked out): on the store thread, or at once on the caller's.
  void enqueue_capture(bool enabled, std::string remote_path, SyncBytes bytes, std::function<void()> settled = {});
  // Starts the flush worker unless one runs.
  void ensure_flush_worker();
  // The manual pass over the whole queue, on the calling thread; nullopt when sync is disabled.
  std::optional<PassSummary> run_pass_now();
  // The bytes of the outbox entry for this path, re-read from its blob; nullopt when absent or unreadable.
  std::optional<SyncBytes> load_outbox_upload(const std::string& remote_path);
  // Queues a stored upload again with a fresh count; false when not in the outbox or sync is disabled.
  bool retry(bool enabled, const std::string& remote_path);

  UploadOutcome apply_upload_outcome(PendingUpload task, const SyncResult& result);
  void requeue_upload(PendingUpload task);

  struct Counts {
    std::size_t queued = 0;
    std::size_t failed_pending = 0;  // queued with attempts above 0
    bool worker_running = false;
    std::size_t storing = 0;  // captures not yet stored
    std::size_t in_attempt = 0;
  };
  Counts counts() const;
  // Uploads the outbox could not store (a full disk): held in memory only, lost if the program ends, and stored
  // again every few seconds while it runs. The error is the last store failure's; both are empty once all are on
  // disk and the index is written.
  struct StoreTrouble {
    std::size_t unstored = 0;
    std::optional<SyncError> error;
  };
  StoreTrouble store_trouble() const;
  // The warnings of the start (an index kept aside, an entry dropped and its blob kept aside). The engine usually
  // opens before logging starts, where they go nowhere: its owner logs them again once logging runs.
  struct StartWarning {
    std::string message;
    std::string path;
    std::string detail;
  };
  std::vector<StartWarning> start_warnings() const { return m_start_warnings; }
  // What lies kept aside in the outbox folder, from this start or an earlier one, for the user to recover: blobs of
  // uploads that could not be resumed, and an index that could not be read (its blobs kept aside with it).
  struct SetAside {
    std::size_t blobs = 0;
    bool index = false;
    std::filesystem::path folder;
  };
  SetAside set_aside() const { return m_set_aside; }
  void log_start_warnings() const;
  std::optional<PassSummary> last_summary() const;
  std::vector<HistoryRecord> history_snapshot() const;
  std::vector<OutboxEntry> outbox_snapshot() const;
  bool has_outbox() const { return m_outbox != nullptr; }
  // Another engine holds the data folder: this one sends and records nothing and hands every upload to that
  // engine through a hand-off file (kit/sync_handoff.h) instead of storing it.
  bool locked_out() const { return m_locked_out; }
  // The holder of the data folder stores the captures handed to it as ordinary outbox entries (index written) and
  // queues them, then removes their files; a file it cannot read as one is kept aside as <name>.bad. Runs at open,
  // on every change of the hand-off folder and before a manual pass. The number of uploads queued.
  std::size_t adopt_handoffs();
  // Test and shutdown aid: waits until nothing is queued, stored or attempted, or the limit passes.
  bool wait_idle(std::chrono::milliseconds limit) const;
  // For the end of the process: waits until every capture handed in (enqueue_capture) is settled, in the outbox or
  // refused, or the limit passes; true when all are. Uploads are not waited for: the outbox keeps them.
  bool wait_stored(std::chrono::milliseconds limit) const;

 private:
  explicit SyncEngine(Options options);
  void flush_loop();
  void start_handoff_watch();
  // Writes the upload as a hand-off file for the holder; false (logged) when it cannot be written.
  bool hand_off(const std::string& remote_path, const SyncBytes& bytes);
  // Whether the outbox holds the handed-off capture already, under its path or one made free from it: a crash
  // came between storing it and removing its file.
  bool adopted_before(const std::string& wanted, std::string_view bytes);
  void store_loop();
  std::string free_remote_path(const std::string& wanted, const std::set<std::string>& taken);
  bool path_pending(const std::string& path);
  // Puts tasks back; when `stop_worker`, clears the running flag in the same hold of the lock.
  void requeue_all(std::vector<PendingUpload> tasks, bool stop_worker);
  // Reads a resumed or requeued task's bytes from its blob; nullopt when its entry is gone to a newer enqueue.
  std::optional<Result<SyncBytes, SyncError>> load_for_attempt(const PendingUpload& task);
  // The outbox lock is held by the caller of each *_locked function.
  // Puts the entry of a written blob in the list (replacing the path's earlier one).
  void put_entry_locked(const std::string& remote_path, std::uint64_t size, std::uint64_t generation);
  // Remembers an upload whose blob could not be written, or an index that could not, and starts the thread that
  // stores them again.
  void note_unstored_locked(const std::string& remote_path, const SyncBytes& bytes, std::uint64_t generation,
                            const SyncError& error);
  void note_index_unwritten_locked(const SyncError& error);
  void start_restore_locked();
  void restore_loop();
  // One round of storing what is held in memory only; true when nothing is left. Caller holds no lock.
  bool restore_once();
  // Writes the blob and puts the entry in the list; the index is written by the caller (write_index_logged),
  // once for a whole batch of captures.
  bool store_outbox_entry(const std::string& remote_path, const SyncBytes& bytes, std::uint64_t generation);
  void write_index_logged(const std::string& remote_path);
  std::uint64_t next_generation();
  void queue_task(const std::string& remote_path, SyncBytes bytes, std::uint64_t generation);
  UploadOutcome apply_outcome(PendingUpload task, const UploadResult& result);
  PassSummary run_tasks(SyncPass& pass, std::vector<PendingUpload> tasks);

  std::shared_ptr<SyncBackend> m_backend;
  std::shared_ptr<const SyncClock> m_clock;
  std::optional<std::filesystem::path> m_data_dir;
  bool m_locked_out = false;
  std::mutex m_adopt_mutex;   // one adoption at a time; taken before any other lock
  std::mutex m_naming_mutex;  // from choosing a free remote path until it is queued; before the engine and outbox locks
  std::vector<StartWarning> m_start_warnings;  // written while opening only
  SetAside m_set_aside;                        // written while opening only
  UniqueFd m_lock;                             // the data folder's lock file, held for the engine's life
  std::unique_ptr<SyncOutbox> m_outbox;
  std::unique_ptr<SyncHistory> m_history;

  // Uploads not yet on disk, guarded by the outbox lock: their blob (or the index naming them) could not be
  // written. A success takes one off; the restore thread stores the rest.
  struct Unstored {
    std::string remote_path;
    SyncBytes bytes;
    std::uint64_t generation;
  };
  std::vector<Unstored> m_unstored;
  bool m_index_dirty = false;
  std::optional<SyncError> m_store_error;
  bool m_restore_running = false;

  // The engine lock: queue, last summary, running flags, paths in attempt, store jobs.
  mutable std::mutex m_mutex;
  std::deque<PendingUpload> m_queue;
  std::optional<PassSummary> m_last;
  bool m_running = false;
  std::multiset<std::string> m_in_attempt;
  struct StoreJob {
    bool enabled;
    std::string remote_path;
    SyncBytes bytes;
    std::function<void()> settled;
  };
  std::deque<StoreJob> m_store_jobs;
  bool m_store_running = false;
  std::uint64_t m_generation = 0;
  std::vector<std::pair<std::string, std::time_t>> m_recent;  // capture paths handed out, with their second
};

}  // namespace varnel::kit
