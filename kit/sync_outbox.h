#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"

namespace varnel::kit {

// One pending upload as the outbox index holds it.
struct OutboxEntry {
  std::string remote_path;
  std::string blob;  // a file name inside outbox/blobs
  std::uint64_t bytes = 0;
  std::uint32_t attempts = 0;    // failed attempts when the task was last put back
  std::uint64_t generation = 0;  // in memory only: which enqueue wrote this entry
  bool operator==(const OutboxEntry& other) const {
    return remote_path == other.remote_path && blob == other.blob && bytes == other.bytes && attempts == other.attempts;
  }
};

// One final upload outcome.
struct HistoryRecord {
  std::string remote_path;
  std::uint64_t bytes = 0;
  std::string status;                // "success" or "failed"
  std::optional<std::string> error;  // code text, on "failed" records
  std::uint32_t attempts = 0;
  bool final_outcome = true;
  std::string finished_at;  // local "%Y-%m-%d %H:%M:%S"
  bool operator==(const HistoryRecord&) const = default;
};

inline constexpr std::size_t kHistoryLimit = 500;

// "<24 lower-case hex digits of SHA-256(remote path)>.bin".
std::string outbox_blob_name(std::string_view remote_path);
// Only names of that form are ever opened from an index: a crafted index cannot point at another file.
bool is_outbox_blob_name(std::string_view name);

// The files' exact text: pretty JSON with two-space indents, no final newline.
std::string outbox_index_json(const std::vector<OutboxEntry>& entries);
std::string history_json(const std::vector<HistoryRecord>& records);
// The whole array, or nullopt when the text is not an array of valid entries.
std::optional<std::vector<OutboxEntry>> parse_outbox_index(std::string_view text);
// The valid records of the array (an invalid record is skipped); empty when the text is not an array.
std::vector<HistoryRecord> parse_history(std::string_view text);

// Creates `dir` and its missing parents as 0700 folders. Failures are ignored.
void make_private_dirs(const std::filesystem::path& dir);
// Replaces `path` whole through a flushed temporary file, mode 0600.
Status write_private_file(const std::filesystem::path& path, std::string_view contents);
// A replacement of a file written to a temporary file beside it but not yet flushed or renamed, so a batch of
// files is flushed together (the first flush carries them all) before any of them replaces its target.
class StagedFile {
 public:
  // Writes `contents` to a new 0600 temporary file next to `target`.
  static Result<StagedFile> stage(const std::filesystem::path& target, std::string_view contents);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();
  // Flushes the temporary file to disk; flushing every file of a batch before renaming any keeps it to one
  // journal commit.
  Status flush();
  // Flushes (unless done) and renames the temporary file over the target.
  Status commit();

 private:
  StagedFile(std::filesystem::path target, std::string temp, int fd)
      : m_target(std::move(target)), m_temp(std::move(temp)), m_fd(fd) {}
  std::filesystem::path m_target;
  std::string m_temp;
  int m_fd = -1;
  bool m_done = false;
};

// Flushes a folder's entries (after renames in it). Failures are ignored.
void sync_dir(const std::filesystem::path& dir);

// Caps on what is read back: the index and the history are small lists; a blob is one capture.
inline constexpr std::uint64_t kMaxListFileBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxBlobBytes = 1ull << 30;

// The whole file, or nullopt when it cannot be read: missing, not a regular file, over the limit or unreadable
// (see kit/regular_file.h).
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit = kMaxListFileBytes);

// The outbox folder and its entry list. The entry list is guarded by `mutex`; callers hold it for the
// list and every index write.
struct SyncOutbox {
  std::filesystem::path dir;  // <data>/outbox
  std::vector<OutboxEntry> entries;
  std::mutex mutex;

  std::filesystem::path index_path() const { return dir / "index.json"; }
  std::filesystem::path blob_path(std::string_view blob) const { return dir / "blobs" / std::string(blob); }
  // Caller holds `mutex`.
  Status write_index() const;
};

// The history file and its records, newest first, guarded by its own mutex.
class SyncHistory {
 public:
  SyncHistory(std::filesystem::path file, std::vector<HistoryRecord> records)
      : m_file(std::move(file)), m_records(std::move(records)) {}
  // Puts the record first, keeps the newest 500 and rewrites the file (unless `write` is false: a pass writes
  // once at its end). The record stays in memory whatever the write answers; the next write carries it.
  Status push(HistoryRecord record, bool write = true);
  Status write();
  std::vector<HistoryRecord> snapshot() const;
  const std::filesystem::path& file() const { return m_file; }

 private:
  std::filesystem::path m_file;
  mutable std::mutex m_mutex;
  std::vector<HistoryRecord> m_records;
};

}  // namespace varnel::kit
