#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/result.h"
#include "kit/sync_engine.h"
#include "src/base/settings.h"

// What the application core asks of the background upload: the engine's managed state, the credential store,
// the capture enqueue and the sync page commands. The upload code owns the inside of both types.
namespace varnel {

class CredentialStore;  // where the WebDAV password lives; defined by the upload code
class SyncEngine;       // the outbox, history and upload worker; thread-safe; defined by the upload code

// The managed state of the upload engine. Copyable; thread-safe.
struct SyncStateHolder {
  std::shared_ptr<SyncEngine> engine;
};

// The Secret Service, under the service SYNC_KEYRING_SERVICE (when set and not empty) or "orvest.webdav". Never
// fails. Any thread.
std::shared_ptr<CredentialStore> keyring_credential_store();
// A map in memory (the test mode's store), holding SYNC_MEMORY_PASSWORD for the user SYNC_USERNAME ("e2e" when that
// is unset or empty) when it is set. Any thread.
std::shared_ptr<CredentialStore> memory_credential_store();

// Opens the engine on its data folder (reads and rewrites the outbox index, reads the history); without a
// folder (or with a relative one) the engine keeps nothing on disk. Never fails. When sync is enabled and uploads
// were resumed from the outbox it starts the upload worker. Any thread.
std::shared_ptr<SyncEngine> open_sync_engine(std::shared_ptr<CredentialStore> store,
                                             const std::optional<std::filesystem::path>& data_dir);

// Queues image bytes for upload when sync is enabled; otherwise the queue refuses them. Any thread; cheap for the
// caller: the outbox write happens on the engine's store thread, which calls `stored` (when given) once the
// upload is in the outbox (or held in memory, or refused); without an engine it is called at once.
void sync_enqueue_image(const std::string& file_name, std::vector<std::uint8_t> bytes,
                        std::function<void()> stored = {});

// For the end of the process: waits at most `limit` until every image handed to sync_enqueue_image is settled (in
// the outbox, held in memory or refused); true when all are, or when there is no engine. Any thread.
bool sync_images_stored_within(std::chrono::milliseconds limit);

// The result of one upload pass.
using PassSummary = kit::PassSummary;

struct SyncPhaseDisabled {};
struct SyncPhaseNotConfigured {};
struct SyncPhaseIdle {};
struct SyncPhaseSyncing {
  std::uint64_t pending = 0;
};
using SyncPhase = std::variant<SyncPhaseDisabled, SyncPhaseNotConfigured, SyncPhaseIdle, SyncPhaseSyncing>;

struct SyncStatus {
  SyncPhase phase;
  std::optional<PassSummary> last;
  SyncSettings config;
  bool has_password = false;
  std::uint64_t failed_pending = 0;  // queued uploads that failed at least once
  // Uploads the outbox could not store (a full disk): held in memory only, lost if the program ends now, and
  // stored again while it runs; with the code text of the store error.
  std::uint64_t unstored = 0;
  std::optional<std::string> store_error;
  // What the outbox kept aside at start for the user to recover (unusable blobs, an unreadable index and its
  // blobs), in its folder; none when nothing lies there.
  std::optional<kit::SyncEngine::SetAside> set_aside;
};

// One final upload outcome, as the history file keeps it.
using HistoryRecord = kit::HistoryRecord;

// One upload pass over every pending upload, on the calling thread (network included); fails with
// "sync_disabled" when sync is off. Blocking.
Result<PassSummary> sync(const SyncStateHolder& holder);
// The engine's phase, last pass, sync settings and whether a password is stored. Never fails.
SyncStatus sync_status(const SyncStateHolder& holder);
// The upload history, newest first. Never fails.
std::vector<HistoryRecord> sync_history(const SyncStateHolder& holder);
// Probes the configured WebDAV target; fails with "code: detail". Blocking.
Status sync_test_connection(const SyncStateHolder& holder);
// Stores (empty: deletes) the password of the configured user; fails with "sync_username_missing" or the
// store's error text.
Status sync_set_password(const std::string& password);
// Queues one outbox entry again; whether one was found. Blocking.
bool sync_retry(const std::string& remote_path);

}  // namespace varnel
