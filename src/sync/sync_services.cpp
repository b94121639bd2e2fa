// Stand-in until the background upload lands: the engine keeps no outbox, a pass has nothing to upload, and the
// password lives in memory for the life of the process.
#include "src/sync/sync_services.h"

#include <ctime>
#include <map>
#include <mutex>

#include "desktop/app.h"
#include "kit/logging.h"
#include "src/app/config.h"
#include "src/app/e2e_report.h"

namespace varnel {

class CredentialStore {
 public:
    std::mutex mutex;
    std::map<std::string, std::string> passwords;  // by user name
};

class SyncEngine {
 public:
    explicit SyncEngine(std::shared_ptr<CredentialStore> store) : m_store(std::move(store)) {}
    CredentialStore& store() { return *m_store; }

 private:
    std::shared_ptr<CredentialStore> m_store;
};

namespace {

CredentialStore& process_store() { return *credential_store(); }

SyncSettings current_sync_settings() {
    const auto app_state = desktop::AppHandle{}.state<AppState>();
    return app_state ? settings_snapshot(*app_state).sync : default_settings().sync;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string local_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    return rfc3339_local(now, std::chrono::seconds(local.tm_gmtoff));
}

}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
    static const std::shared_ptr<CredentialStore> store = std::make_shared<CredentialStore>();
    return store;
}

std::shared_ptr<SyncEngine> open_sync_engine(std::shared_ptr<CredentialStore> store,
                                             const std::optional<std::filesystem::path>& /*data_dir*/) {
    VARNEL_INFO("varnel_app_lib::sync", "sync: outbox resumed on startup", kit::field("pending", 0));
    return std::make_shared<SyncEngine>(std::move(store));
}

void sync_enqueue_image(const std::string& file_name, std::vector<std::uint8_t> /*bytes*/) {
    VARNEL_INFO("varnel_app_lib::sync", "sync: upload queue not available", kit::field("file", file_name));
}

Result<PassSummary> sync(const SyncStateHolder& /*holder*/) {
    if (!current_sync_settings().enabled) {
        return fail("sync_disabled");
    }
    PassSummary summary;
    summary.finished_at = local_now();
    return summary;
}

SyncStatus sync_status(const SyncStateHolder& holder) {
    SyncStatus status;
    status.config = current_sync_settings();
    if (!status.config.enabled) {
        status.phase = SyncPhaseDisabled{};
    } else if (blank(status.config.server_url) || blank(status.config.username)) {
        status.phase = SyncPhaseNotConfigured{};
    } else {
        status.phase = SyncPhaseIdle{};
    }
    if (holder.engine) {
        CredentialStore& store = holder.engine->store();
        const std::lock_guard lock(store.mutex);
        status.has_password = store.passwords.contains(status.config.username);
    }
    return status;
}

std::vector<HistoryRecord> sync_history(const SyncStateHolder& /*holder*/) { return {}; }

Status sync_test_connection(const SyncStateHolder& /*holder*/) {
    const SyncSettings config = current_sync_settings();
    if (blank(config.server_url) || blank(config.username)) {
        return fail("sync_not_configured: sync not configured (server/username/password missing)");
    }
    return fail("sync_network: the WebDAV client is not available in this build");
}

Status sync_set_password(const std::string& password) {
    const SyncSettings config = current_sync_settings();
    if (blank(config.username)) {
        return fail("sync_username_missing");
    }
    CredentialStore& store = process_store();
    const std::lock_guard lock(store.mutex);
    if (password.empty()) {
        store.passwords.erase(config.username);
    } else {
        store.passwords[config.username] = password;
    }
    return ok();
}

bool sync_retry(const std::string& /*remote_path*/) { return false; }

}  // namespace varnel
