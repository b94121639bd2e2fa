// The upload engine's start: the data folder's lock, the outbox index and the history read back, what a crash left
// behind cleared away, and the uploads it left resumed.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "kit/logging.h"
#include "kit/posix_io.h"
#include "kit/regular_file.h"
#include "kit/sync_engine.h"
#include "kit/sync_engine_parts.h"

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;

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
using sync_parts::move_aside;

void warn_at_start(std::vector<StartWarning>& warnings, StartWarning warning) {
  VARNEL_WARN(kSyncTarget, warning.message, field("path", warning.path), display("detail", warning.detail));
  warnings.push_back(std::move(warning));
}

// An entry whose blob is permanently wrong at start (missing, not a regular file, over the cap) is dropped; its blob,
// if there is one, is kept aside beside the index. False when a blob is there but could not be moved. The caller
// holds the outbox lock.
bool keep_dropped_blob(const SyncOutbox& outbox, const OutboxEntry& entry, const FileReadFailure& why,
                       std::vector<StartWarning>& warnings) {
  const fs::path blob = outbox.blob_path(entry.blob);
  if (why.kind == FileReadError::Missing) {
    warn_at_start(warnings, {"sync: outbox entry dropped, its blob is missing", entry.remote_path, blob.string()});
    return true;
  }
  const Result<fs::path> aside = move_aside(blob, outbox.dir, entry.blob);
  if (aside) {
    warn_at_start(warnings, {"sync: outbox entry dropped, its unusable blob kept aside", entry.remote_path,
                             why.message + "; kept as " + aside->string()});
    return true;
  }
  warn_at_start(warnings, {"sync: unusable outbox blob left in place", entry.remote_path,
                           why.message + "; cannot move " + blob.string() + ": " + aside.error()});
  return false;
}

// Beside an index that could not be read, the blobs are the only copy of its uploads, and no later start could tell
// them from orphans: each is kept aside beside the index. The caller holds the outbox lock.
void keep_blobs_of_lost_index(const SyncOutbox& outbox, std::vector<StartWarning>& warnings) {
  std::error_code error;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(outbox.dir / "blobs", error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && is_outbox_blob_name(it->path().filename().string())) {
      found.push_back(it->path());
    }
  }
  for (const fs::path& blob : found) {
    const Result<fs::path> aside = move_aside(blob, outbox.dir, blob.filename().string());
    if (!aside) {
      warn_at_start(warnings, {"sync: blob of an unreadable index left in place", blob.string(), aside.error()});
    }
  }
}

// What earlier starts and this one kept aside in the outbox folder.
SyncEngine::SetAside count_set_aside(const SyncOutbox& outbox) {
  SyncEngine::SetAside found;
  found.folder = outbox.dir;
  std::error_code error;
  for (fs::directory_iterator it(outbox.dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::size_t bad = name.find(".bad");
    if (bad == std::string::npos) continue;
    const std::string kept = name.substr(0, bad);
    if (kept == "index.json") {
      found.index = true;
    } else if (is_outbox_blob_name(kept)) {
      ++found.blobs;
    }
  }
  return found;
}

}  // namespace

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
    const Result<fs::path> aside = move_aside(outbox.index_path(), outbox.dir, "index.json");
    warn_at_start(engine->m_start_warnings,
                  {"sync: damaged outbox index kept aside", aside ? aside->string() : outbox.index_path().string(),
                   (index ? std::string("not an index") : index.error().message) +
                       (aside ? std::string() : "; cannot move it: " + aside.error())});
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
      if (!size && size.error().kind == FileReadError::Unreadable) {
        // Refused for now (permissions, an I/O error, no free descriptor), which may pass: queued as any other,
        // its attempt reads it again and a failure there is retried on the usual schedule.
        warn_at_start(engine->m_start_warnings, {"sync: outbox blob not readable now, its upload will retry",
                                                 entry.remote_path, size.error().message});
      } else if (!size) {
        if (!keep_dropped_blob(outbox, entry, size.error(), engine->m_start_warnings)) {
          // Neither usable nor moved aside: the entry stays (unqueued, as a given-up one), so no later start
          // takes its blob for an orphan.
          outbox.entries.push_back(entry);
        }
        continue;
      } else {
        entry.bytes = *size;
      }
      entry.generation = ++engine->m_generation;
      outbox.entries.push_back(entry);
      PendingUpload task{entry.remote_path, nullptr, engine->m_clock->now(), 0, entry.generation, entry.bytes};
      resumed.push_back(std::move(task));
    }
    // Beside an index that could not be read the blobs are the only copy of its uploads: kept aside before the
    // index is rewritten, so no later start takes them for orphans.
    const bool index_lost = !parsed && !index_missing;
    if (index_lost) keep_blobs_of_lost_index(outbox, engine->m_start_warnings);
    (void)outbox.write_index();
    clean_after_crash(*data_dir, outbox, named, !index_lost);
    engine->m_set_aside = count_set_aside(outbox);
  }
  if (!resumed.empty()) {
    const std::lock_guard lock_engine(engine->m_mutex);
    for (PendingUpload& task : resumed) engine->m_queue.push_back(std::move(task));
    VARNEL_INFO(kSyncTarget, "sync: outbox resumed on startup", field("pending", engine->m_queue.size()));
  }
  // Captures other instances handed over while no engine held the folder, then those they hand over from now on.
  engine->adopt_handoffs();
  engine->start_handoff_watch();
  return engine;
}

void SyncEngine::log_start_warnings() const {
  for (const StartWarning& warning : m_start_warnings) {
    VARNEL_WARN(kSyncTarget, warning.message, field("path", warning.path), display("detail", warning.detail));
  }
}

}  // namespace varnel::kit
