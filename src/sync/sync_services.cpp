/*
 * Connects the application to the upload engine: it opens the engine on a WebDAV backend, hands it
 * captured images and answers the sync page's commands. An image goes through enqueue_image into
 * the engine's outbox; a pass later opens a WebDavPass, which sends its tasks through one
 * WebDavTarget. The backend and the engine get the same settings source and credential store, so
 * commands and uploads work from the same data. Functions that take no engine look it up in the
 * application state and handle its absence.
 */
#include "src/sync/sync_services.h"

#include <ctime>

#include "desktop/app.h"
#include "kit/logging.h"
#include "src/base/config.h"
#include "src/base/paths.h"
#include "src/sync/credentials.h"
#include "src/sync/sync_app.h"
#include "src/sync/sync_config.h"
#include "src/sync/webdav.h"

namespace varnel {
namespace {

constexpr std::string_view kTarget = "varnel_app_lib::sync";

// Takes a new snapshot at each call, so a caller that keeps this function as its source sees later
// changes. Without an AppState it falls back to the default settings.
SyncSettings app_sync_settings() {
  const auto app_state = desktop::AppHandle{}.state<AppState>();
  return app_state ? settings_snapshot(*app_state).sync : default_settings().sync;
}

// Null when no holder is managed or the holder is empty, so callers test it. The returned pointer
// keeps the engine alive for as long as they use it.
std::shared_ptr<SyncEngine> app_engine() {
  const auto holder = desktop::AppHandle{}.state<SyncStateHolder>();
  return holder ? holder->engine : nullptr;
}

// One pass against the WebDAV server: the target and the folders it made in this pass.
class WebDavPass final : public kit::SyncPass {
 public:
  explicit WebDavPass(WebDavTarget target) : m_target(std::move(target)) {}
  kit::UploadResult upload(const kit::PendingUpload& task) override { return m_target.upload_pending(task, m_ensured); }

 private:
  WebDavTarget m_target;
  // Lives as long as the pass, so a folder deleted on the server between two passes is asked for
  // again.
  std::set<std::string> m_ensured;
};

// The engine reads the settings and the password again at every pass, so turning sync off stops the worker and a
// corrected URL or password is used at the next pass.
class WebDavBackend final : public kit::SyncBackend {
 public:
  WebDavBackend(SyncSettingsSource settings, std::shared_ptr<CredentialStore> store, std::chrono::milliseconds timeout)
      : m_settings(std::move(settings)), m_store(std::move(store)), m_timeout(timeout) {}
  bool enabled() override { return m_settings().enabled; }
  std::optional<kit::SyncError> check() override { return check_sync_config(m_settings()); }
  // Bad settings or a missing password come back as the error before any request is sent. On
  // success the pass takes over the target and with it the connection.
  Result<std::unique_ptr<kit::SyncPass>, kit::SyncError> open_pass() override {
    Result<WebDavTarget, kit::SyncError> target = build_webdav_target(m_settings(), *m_store, m_timeout);
    if (!target) return Unexpected(std::move(target).error());
    return std::unique_ptr<kit::SyncPass>(std::make_unique<WebDavPass>(std::move(*target)));
  }

 private:
  SyncSettingsSource m_settings;
  std::shared_ptr<CredentialStore> m_store;
  // The limit for one request, not for a whole pass.
  std::chrono::milliseconds m_timeout;
};

// The day in the local time zone: a capture at 00:30, two hours ahead of UTC, is filed under the
// new day although UTC is still at 22:30 of the day before.
std::string local_date(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // Fills the caller's own struct, unlike localtime with its shared buffer, so several threads may
  // enqueue at once.
  localtime_r(&seconds, &local);
  char text[16] = {};
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return std::string(text, n);
}

// False for a store that fails, for no entry and for an empty password alike.
bool has_password(SyncEngine& engine, const std::string& user) {
  Result<std::optional<std::string>> password = engine.credentials().get(user);
  return password && *password && !(*password)->empty();
}

}  // namespace

// options.store must be set, since the backend dereferences it when a pass opens. A settings
// source in the options takes the place of the application's settings.
std::shared_ptr<SyncEngine> open_sync_engine_with(SyncEngineOptions options) {
  SyncSettingsSource settings = options.settings ? std::move(options.settings) : SyncSettingsSource(&app_sync_settings);
  std::optional<std::filesystem::path> dir = options.data_dir;
  if (dir && dir->is_relative()) {
    // A relative folder would follow the working directory of whoever started the program.
    VARNEL_WARN(kTarget, "sync: relative data folder ignored, outbox kept in memory", kit::field("dir", *dir));
    dir.reset();
  }
  kit::SyncEngine::Options core_options;
  core_options.data_dir = dir;
  // The source is copied here because the engine and the check for resumed uploads below use it
  // too.
  core_options.backend = std::make_shared<WebDavBackend>(settings, options.store, options.request_timeout);
  core_options.clock = options.clock;
  auto engine = std::make_shared<SyncEngine>(kit::SyncEngine::open(std::move(core_options)), options.store, settings);
  // Uploads resumed from the outbox are sent without waiting for the next capture.
  if (engine->core().counts().queued > 0 && settings().enabled) engine->core().ensure_flush_worker();
  return engine;
}

std::shared_ptr<SyncEngine> open_sync_engine(std::shared_ptr<CredentialStore> store,
                                             const std::optional<std::filesystem::path>& data_dir) {
  SyncEngineOptions options;
  options.store = std::move(store);
  options.data_dir = data_dir;
  return open_sync_engine_with(std::move(options));
}

std::string capture_remote_path(const std::string& remote_dir, const std::string& date, const std::string& file_name) {
  std::string dir = trim_text(remote_dir);
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir.empty() ? date + "/" + file_name : dir + "/" + date + "/" + file_name;
}

// One snapshot decides both the folder and whether sync is on, so a change of settings halfway
// cannot mix the two.
void enqueue_image(SyncEngine& engine, const std::string& file_name, std::vector<std::uint8_t> bytes,
                   std::function<void()> stored) {
  const SyncSettings settings = engine.settings();
  const std::string path =
      capture_remote_path(settings.remote_dir, local_date(std::chrono::system_clock::now()), file_name);
  if (!settings.enabled) {
    VARNEL_DEBUG(kit::kSyncTarget, "sync: enqueue rejected (disabled)", kit::field("remote_path", path));
    // A refusal also counts as settled, so a caller waiting for this call is not left waiting. The
    // test is needed because calling an empty std::function throws.
    if (stored) stored();
    return;
  }
  // The bytes are moved into a shared read-only vector, so the image is not copied on its way to
  // the store thread.
  engine.core().enqueue_capture(true, path, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)),
                                std::move(stored));
}

void sync_enqueue_image(const std::string& file_name, std::vector<std::uint8_t> bytes, std::function<void()> stored) {
  if (const std::shared_ptr<SyncEngine> engine = app_engine()) {
    enqueue_image(*engine, file_name, std::move(bytes), std::move(stored));
  } else if (stored) {
    stored();
  }
}

bool sync_images_stored_within(std::chrono::milliseconds limit) {
  const std::shared_ptr<SyncEngine> engine = app_engine();
  return !engine || engine->core().wait_stored(limit);
}

Result<PassSummary> sync(const SyncStateHolder& holder) {
  std::optional<PassSummary> summary = holder.engine->core().run_pass_now();
  if (!summary) return fail("sync_disabled");
  return std::move(*summary);
}

// The first matching phase wins, in the order disabled, not configured, syncing, idle. With 3
// uploads queued and 1 in an attempt the phase is syncing with 4 pending, but a missing password
// makes it not configured.
SyncStatus sync_status(const SyncStateHolder& holder) {
  SyncEngine& engine = *holder.engine;
  SyncStatus status;
  status.config = engine.settings();
  status.has_password = has_password(engine, status.config.username);
  const kit::SyncEngine::Counts counts = engine.core().counts();
  if (!status.config.enabled) {
    status.phase = SyncPhaseDisabled{};
  } else if (check_sync_config(status.config) || !status.has_password) {
    status.phase = SyncPhaseNotConfigured{};
  } else if (counts.queued + counts.in_attempt + counts.storing > 0) {
    status.phase = SyncPhaseSyncing{counts.queued + counts.in_attempt + counts.storing};
  } else {
    status.phase = SyncPhaseIdle{};
  }
  status.failed_pending = counts.failed_pending;
  status.last = engine.core().last_summary();
  const kit::SyncEngine::StoreTrouble trouble = engine.core().store_trouble();
  status.unstored = trouble.unstored;
  if (trouble.error) status.store_error = kit::sync_error_code(*trouble.error);
  // An unreadable index is reported even when no blobs were set aside.
  if (kit::SyncEngine::SetAside aside = engine.core().set_aside(); aside.blobs > 0 || aside.index) {
    status.set_aside = std::move(aside);
  }
  return status;
}

std::vector<HistoryRecord> sync_history(const SyncStateHolder& holder) {
  return holder.engine->core().history_snapshot();
}

// Builds its own target, apart from that of a running pass, and does not look at the enabled
// setting.
Status sync_test_connection(const SyncStateHolder& holder) {
  SyncEngine& engine = *holder.engine;
  Result<WebDavTarget, kit::SyncError> target = build_webdav_target(engine.settings(), engine.credentials());
  if (!target) return fail(kit::sync_error_code(target.error()));
  if (kit::SyncResult tested = target->test_connection(); !tested) return fail(kit::sync_error_code(tested.error()));
  return ok();
}

// The name is trimmed only for the blank test. The store key is the untrimmed name, the same key
// that has_password and build_webdav_target look up.
Status set_password(SyncEngine& engine, const std::string& password) {
  const SyncSettings settings = engine.settings();
  if (trim_text(settings.username).empty()) return fail("sync_username_missing");
  // The engine's own store, so a password set here is the one uploads use (whichever store the start chose).
  CredentialStore& store = engine.credentials();
  return password.empty() ? store.remove(settings.username) : store.set(settings.username, password);
}

// A missing engine is reported with the same code as a blank user name.
Status sync_set_password(const std::string& password) {
  const std::shared_ptr<SyncEngine> engine = app_engine();
  if (!engine) return fail("sync_username_missing");
  return set_password(*engine, password);
}

bool retry_upload(SyncEngine& engine, const std::string& remote_path) {
  return engine.core().retry(engine.settings().enabled, remote_path);
}

// False both without an engine and when the engine's retry returns false.
bool sync_retry(const std::string& remote_path) {
  const std::shared_ptr<SyncEngine> engine = app_engine();
  return engine && retry_upload(*engine, remote_path);
}

}  // namespace varnel
