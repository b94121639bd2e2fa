/*
 * Keeps pending uploads and finished outcomes on disk as JSON lists, with the upload bytes in
 * separate blob files named by a hash of the remote path. Lists are turned into text here and
 * written whole through a temporary file; on reading, each item is checked field by field before
 * it is used. StagedFile splits such a replacement into stage, flush and commit, so that several
 * files can be flushed before the first rename. SyncOutbox relies on its caller for locking, while
 * SyncHistory locks for itself.
 */
#include "kit/sync_outbox.h"

#include <openssl/sha.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <limits>
#include <nlohmann/json.hpp>

#include "kit/atomic_file.h"
#include "kit/posix_io.h"
#include "kit/regular_file.h"

namespace varnel::kit {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string dump(const ordered_json& value) {
  // The replace handler puts U+FFFD for invalid UTF-8, so one odd path cannot make dump throw and
  // stop the whole list from being written.
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// Guards the narrowing to uint32: without it a stored 4294967296 would be read as 0 attempts.
bool is_u32(const ordered_json& value) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

// Every field is required and type-checked before any get, which would throw on a mismatch. The
// index does not store generation, so a parsed entry has 0.
std::optional<OutboxEntry> entry_from(const ordered_json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto path = item.find("remotePath");
  const auto blob = item.find("blob");
  const auto bytes = item.find("bytes");
  const auto attempts = item.find("attempts");
  if (path == item.end() || blob == item.end() || bytes == item.end() || attempts == item.end()) return std::nullopt;
  if (!path->is_string() || !blob->is_string() || !bytes->is_number_unsigned() || !is_u32(*attempts)) {
    return std::nullopt;
  }
  OutboxEntry entry;
  entry.remote_path = path->get<std::string>();
  entry.blob = blob->get<std::string>();
  entry.bytes = bytes->get<std::uint64_t>();
  entry.attempts = attempts->get<std::uint32_t>();
  return entry;
}

// Only "error" may be missing or null, and both leave record.error empty; any other non-string
// there rejects the record.
std::optional<HistoryRecord> record_from(const ordered_json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto path = item.find("remotePath");
  const auto bytes = item.find("bytes");
  const auto status = item.find("status");
  const auto error = item.find("error");
  const auto attempts = item.find("attempts");
  const auto final_outcome = item.find("finalOutcome");
  const auto finished = item.find("finishedAt");
  const auto end = item.end();
  if (path == end || bytes == end || status == end || attempts == end || final_outcome == end || finished == end) {
    return std::nullopt;
  }
  if (!path->is_string() || !bytes->is_number_unsigned() || !status->is_string() || !is_u32(*attempts) ||
      !final_outcome->is_boolean() || !finished->is_string() ||
      (error != end && !error->is_string() && !error->is_null())) {
    return std::nullopt;
  }
  HistoryRecord record;
  record.remote_path = path->get<std::string>();
  record.bytes = bytes->get<std::uint64_t>();
  record.status = status->get<std::string>();
  if (error != end && error->is_string()) record.error = error->get<std::string>();
  record.attempts = attempts->get<std::uint32_t>();
  record.final_outcome = final_outcome->get<bool>();
  record.finished_at = finished->get<std::string>();
  return record;
}

std::optional<ordered_json> parse_array(std::string_view text) {
  // The reader ends the text at a NUL byte: whatever follows one would pass unseen.
  if (has_nul_byte(text)) return std::nullopt;
  // With exceptions off, malformed text comes back as a discarded value.
  ordered_json value = ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  return value;
}

}  // namespace

std::string outbox_blob_name(std::string_view remote_path) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(remote_path.data()), remote_path.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  name.reserve(28);
  // Twelve of the 32 digest bytes give 24 hex digits, 28 characters with ".bin". The same remote
  // path always gets the same name, so a newer upload of it uses the same blob file.
  for (int i = 0; i < 12; ++i) {
    name.push_back(kHex[digest[i] >> 4]);
    name.push_back(kHex[digest[i] & 0xF]);
  }
  return name + ".bin";
}

// Allowing just hex digits before ".bin" leaves no room for a slash or "..", so an accepted name
// stays inside the blob folder.
bool is_outbox_blob_name(std::string_view name) {
  if (name.size() != 28 || name.substr(24) != ".bin") return false;
  for (char c : name.substr(0, 24)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// generation is left out because it has meaning only within the running process.
std::string outbox_index_json(const std::vector<OutboxEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const OutboxEntry& entry : entries) {
    ordered_json item;
    item["remotePath"] = entry.remote_path;
    item["blob"] = entry.blob;
    item["bytes"] = entry.bytes;
    item["attempts"] = entry.attempts;
    out.push_back(std::move(item));
  }
  return dump(out);
}

std::string history_json(const std::vector<HistoryRecord>& records) {
  ordered_json out = ordered_json::array();
  for (const HistoryRecord& record : records) {
    ordered_json item;
    item["remotePath"] = record.remote_path;
    item["bytes"] = record.bytes;
    item["status"] = record.status;
    if (record.error) item["error"] = *record.error;
    item["attempts"] = record.attempts;
    item["finalOutcome"] = record.final_outcome;
    item["finishedAt"] = record.finished_at;
    out.push_back(std::move(item));
  }
  return dump(out);
}

std::optional<std::vector<OutboxEntry>> parse_outbox_index(std::string_view text) {
  std::optional<ordered_json> array = parse_array(text);
  if (!array) return std::nullopt;
  std::vector<OutboxEntry> entries;
  for (const ordered_json& item : *array) {
    std::optional<OutboxEntry> entry = entry_from(item);
    // One bad entry rejects the whole index, unlike parse_history, which drops only the bad
    // record.
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<HistoryRecord> parse_history(std::string_view text) {
  std::vector<HistoryRecord> records;
  std::optional<ordered_json> array = parse_array(text);
  if (!array) return records;
  for (const ordered_json& item : *array) {
    if (std::optional<HistoryRecord> record = record_from(item)) records.push_back(std::move(*record));
  }
  return records;
}

// Grows the path piece by piece: for "/a/b" it looks at "/", "/a" and "/a/b" in turn. Folders that
// already exist keep their mode.
void make_private_dirs(const fs::path& dir) {
  std::error_code ignored;
  fs::path partial;
  for (const fs::path& piece : dir) {
    partial /= piece;
    if (partial.empty() || fs::exists(partial, ignored)) continue;
    ::mkdir(partial.c_str(), 0700);
  }
}

Status write_private_file(const fs::path& path, std::string_view contents) {
  return write_file_atomically(path, contents, std::nullopt, static_cast<mode_t>(0600));
}

std::optional<std::string> read_whole_file(const fs::path& path, std::uint64_t limit) {
  Result<std::string, FileReadFailure> read = read_regular_file(path, static_cast<std::size_t>(limit));
  if (!read) return std::nullopt;
  return std::move(*read);
}

Result<StagedFile> StagedFile::stage(const fs::path& target, std::string_view contents) {
  // mkostemp replaces the six X's in place, so temp then holds the real name. Staying beside the
  // target keeps the later rename within one filesystem.
  std::string temp = target.string() + ".tmpXXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno_text("create temporary file", errno));
  // From here the object owns descriptor and file, so the early returns below close and remove
  // both.
  StagedFile staged(target, std::move(temp), fd);
  if (::fchmod(fd, 0600) != 0) return fail(errno_text("chmod", errno));
  if (!contents.empty() && !write_all(fd, contents)) return fail(errno_text("write", errno));
  return staged;
}

// The source is left with fd -1 and m_done true, so its destructor neither closes the descriptor
// nor deletes the temporary file that now belongs to the new object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_temp(std::move(other.m_temp)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_done(std::exchange(other.m_done, true)) {}

// Without a successful commit the temporary file is removed and the target stays as it was.
StagedFile::~StagedFile() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_done) ::unlink(m_temp.c_str());
}

Status StagedFile::flush() {
  // A file already flushed with its batch passes straight through when commit flushes again.
  if (m_fd < 0) return ok();
  if (::fsync(m_fd) != 0) return fail(errno_text("fsync", errno));
  // The descriptor is given up before the result is known, so the destructor cannot close the same
  // number a second time.
  const int closed = ::close(std::exchange(m_fd, -1));
  if (closed != 0) return fail(errno_text("close", errno));
  return ok();
}

Status StagedFile::commit() {
  if (Status flushed = flush(); !flushed) return flushed;
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) return fail(errno_text("rename", errno));
  // Set only after the rename; until then the destructor still has a temporary file to remove.
  m_done = true;
  return ok();
}

// A rename survives a power loss only once the folder itself is flushed, which needs a descriptor
// opened on the folder.
void sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Status SyncOutbox::write_index() const { return write_private_file(index_path(), outbox_index_json(entries)); }

// The lock is held through the file write, so two threads cannot leave an older list on disk over
// a newer one.
Status SyncHistory::push(HistoryRecord record, bool write) {
  const std::lock_guard lock(m_mutex);
  m_records.insert(m_records.begin(), std::move(record));
  // New records go in at the front, so the cut drops the oldest: the 501st falls off the end.
  if (m_records.size() > kHistoryLimit) m_records.resize(kHistoryLimit);
  if (!write) return ok();
  return write_private_file(m_file, history_json(m_records));
}

Status SyncHistory::write() {
  const std::lock_guard lock(m_mutex);
  return write_private_file(m_file, history_json(m_records));
}

// Returns a copy, which the caller can read without the lock while pushes go on.
std::vector<HistoryRecord> SyncHistory::snapshot() const {
  const std::lock_guard lock(m_mutex);
  return m_records;
}

}  // namespace varnel::kit
