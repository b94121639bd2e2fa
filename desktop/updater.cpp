#include "desktop/updater.h"

#include "desktop/bridge.h"
#include "desktop/minisign.h"
#include "desktop/task_pool.h"
#include "desktop/update_install.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace desktop {

namespace {

constexpr std::uint64_t kMaxFeedBytes = 1 << 20;
constexpr std::uint64_t kMaxPackageBytes = 1ULL << 30;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
  const HttpsGet* request = nullptr;
  CURL* curl = nullptr;
  bool started = false;
  std::uint64_t received = 0;
  bool too_large = false;
};

void start_once(Transfer& t) {
  if (t.started) return;
  t.started = true;
  std::optional<std::uint64_t> total;
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    total = static_cast<std::uint64_t>(length);
  }
  if (t.request->on_start) t.request->on_start(total);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  start_once(t);
  t.received += n;
  if (t.request->max_bytes != 0 && t.received > t.request->max_bytes) {
    t.too_large = true;
    return 0;  // aborts the transfer
  }
  if (t.request->on_chunk) t.request->on_chunk(data, n);
  return n;
}

}  // namespace

varnel::Status https_get(const HttpsGet& request) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!request.url.starts_with("https://")) return varnel::fail("updater: only https URLs are fetched");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return varnel::fail("updater: cannot start a transfer");
  Transfer t{&request, curl.get()};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
  if (request.total_timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, request.total_timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.stall_timeout_s);
  if (!request.ca_bundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_bundle.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  const CURLcode rc = curl_easy_perform(c);
  if (t.too_large) return varnel::fail("updater: " + request.url + " is larger than allowed");
  if (rc != CURLE_OK) {
    return varnel::fail("updater: " + request.url + ": " + (error[0] != '\0' ? error : curl_easy_strerror(rc)));
  }
  start_once(t);  // an empty body still starts
  return varnel::ok();
}

varnel::Result<std::optional<UpdateRelease>> check_for_update(const UpdaterConfig& config) {
  std::string body;
  HttpsGet get;
  get.url = config.endpoint;
  get.ca_bundle = config.ca_bundle;
  get.connect_timeout_s = config.connect_timeout_s;
  get.total_timeout_s = config.check_timeout_s;
  get.stall_timeout_s = config.stall_timeout_s;
  get.max_bytes = kMaxFeedBytes;
  get.on_chunk = [&body](const char* data, std::size_t n) { body.append(data, n); };
  if (auto status = https_get(get); !status) return varnel::fail(status.error());
  return read_update_feed(body, config.current_version, update_platform_key());
}

varnel::Status download_and_install(const UpdaterConfig& config, const UpdateRelease& release,
                                    const DownloadProgress& progress) {
  // The key is checked before any byte is fetched: a build with a broken key can install nothing.
  const auto key = parse_packaged_public_key(config.public_key_base64);
  if (!key) return varnel::fail("updater: " + key.error());
  if (config.install_prefix.empty()) {
    return varnel::fail("updater: this copy is not installed (its program is not in the bin folder of a prefix)");
  }
  std::vector<std::uint8_t> package;
  HttpsGet get;
  get.url = release.url;
  get.ca_bundle = config.ca_bundle;
  get.connect_timeout_s = config.connect_timeout_s;
  get.stall_timeout_s = config.stall_timeout_s;
  get.max_bytes = kMaxPackageBytes;
  get.on_start = [&](std::optional<std::uint64_t> total) {
    if (progress) progress({DownloadEvent::Kind::Started, total, 0});
  };
  get.on_chunk = [&](const char* data, std::size_t n) {
    package.insert(package.end(), data, data + n);
    if (progress) progress({DownloadEvent::Kind::Progress, std::nullopt, n});
  };
  if (auto status = https_get(get); !status) return status;
  if (progress) progress({DownloadEvent::Kind::Finished, std::nullopt, 0});

  if (auto verified = verify_minisign(package, release.signature, *key, release.file_name); !verified) {
    return varnel::fail("updater: " + verified.error());
  }
  auto files = read_update_package(package, config.files);
  if (!files) return varnel::fail("updater: " + files.error());
  if (auto installed = install_files(config.install_prefix, *files); !installed) {
    return varnel::fail("updater: " + installed.error());
  }
  return varnel::ok();
}

namespace {

// The state the page operations share: the release of the last check that found one, and the download in flight.
struct UpdaterState {
  std::mutex mutex;
  UpdaterConfig config;
  std::optional<UpdateRelease> pending;
  bool downloading = false;
};

nlohmann::json event_payload(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::Started:
      return {{"event", "Started"},
              {"data", {{"contentLength", event.content_length ? nlohmann::json(*event.content_length) : nullptr}}}};
    case DownloadEvent::Kind::Progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    case DownloadEvent::Kind::Finished:
      break;
  }
  return {{"event", "Finished"}};
}

}  // namespace

void register_updater_operations(UpdaterConfig settings) {
  auto state = std::make_shared<UpdaterState>();
  state->config = std::move(settings);

  register_framework_operation("updater.check", [state](PageCall& call) {
    spawn_blocking([state, responder = std::make_shared<Responder>(std::move(call.responder))] {
      UpdaterConfig config;
      {
        const std::lock_guard lock(state->mutex);
        config = state->config;
      }
      auto found = check_for_update(config);
      if (!found) return responder->reject(found.error());
      const std::lock_guard lock(state->mutex);
      if (!state->downloading) state->pending = *found;
      if (!*found) return responder->resolve(nullptr);
      const auto& release = **found;
      responder->resolve({{"version", release.version},
                          {"date", release.date.empty() ? nlohmann::json(nullptr) : nlohmann::json(release.date)},
                          {"body", release.notes.empty() ? nlohmann::json(nullptr) : nlohmann::json(release.notes)},
                          {"currentVersion", config.current_version}});
    });
  });

  register_framework_operation("updater.download_and_install", [state](PageCall& call) {
    std::optional<UpdateRelease> release;
    UpdaterConfig config;
    {
      const std::lock_guard lock(state->mutex);
      if (state->downloading) return call.responder.reject("updater: a download is already running");
      if (!state->pending) return call.responder.reject("updater: no pending update (check first)");
      release = state->pending;
      config = state->config;
      state->downloading = true;
    }
    spawn_blocking([state, config = std::move(config), release = std::move(*release), label = call.label,
                    responder = std::make_shared<Responder>(std::move(call.responder))] {
      auto status = download_and_install(config, release, [&label](const DownloadEvent& event) {
        emit_to(label, "updater://download-progress", event_payload(event));
      });
      {
        const std::lock_guard lock(state->mutex);
        state->downloading = false;
      }
      if (!status) return responder->reject(status.error());
      responder->resolve(nullptr);
    });
  });
}

}  // namespace desktop
