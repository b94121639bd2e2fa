#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "kit/sync_engine.h"
#include "src/base/settings.h"
#include "src/sync/credentials.h"
#include "src/sync/sync_services.h"

// The application's side of the upload engine: the engine of the shared library, the credential store and the
// source of the current sync settings, read again at every pass.
namespace varnel {

using SyncSettingsSource = std::function<SyncSettings()>;

class SyncEngine {
 public:
  SyncEngine(std::shared_ptr<kit::SyncEngine> core, std::shared_ptr<CredentialStore> store, SyncSettingsSource settings)
      : m_core(std::move(core)), m_store(std::move(store)), m_settings(std::move(settings)) {}
  kit::SyncEngine& core() const { return *m_core; }
  CredentialStore& credentials() const { return *m_store; }
  SyncSettings settings() const { return m_settings(); }

 private:
  std::shared_ptr<kit::SyncEngine> m_core;
  std::shared_ptr<CredentialStore> m_store;
  SyncSettingsSource m_settings;
};

struct SyncEngineOptions {
  std::shared_ptr<CredentialStore> store;
  std::optional<std::filesystem::path> data_dir;
  SyncSettingsSource settings;                  // null: the application's settings
  std::shared_ptr<const kit::SyncClock> clock;  // null: the system clock
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
};
std::shared_ptr<SyncEngine> open_sync_engine_with(SyncEngineOptions options);

// "<remoteDir trimmed, trailing slashes removed>/<local date>/<file name>".
std::string capture_remote_path(const std::string& remote_dir, const std::string& date, const std::string& file_name);

// The capture enqueue on a given engine (the application's goes through its managed state).
void enqueue_image(SyncEngine& engine, const std::string& file_name, std::vector<std::uint8_t> bytes,
                   std::function<void()> stored = {});

// The page commands on an explicit engine.
Status set_password(SyncEngine& engine, const std::string& password);
bool retry_upload(SyncEngine& engine, const std::string& remote_path);

}  // namespace varnel
