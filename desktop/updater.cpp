/*
 * Fetches a signed release over https and puts its files in place of the installed ones, on behalf
 * of the program's pages. A page's check reads the feed through https_get and keeps the release
 * found in a shared, locked state; a later download call takes that release, streams its package
 * into an unnamed file, verifies the signature over the mapped bytes, and only then unpacks and
 * installs them. The network and disk work runs in blocking tasks, so the state's lock is held
 * only around short reads and writes. A check must have found a release before a download can
 * start.
 */
#include "desktop/updater.h"

#include "desktop/bridge.h"
#include "desktop/minisign.h"
#include "desktop/task_pool.h"
#include "desktop/update_install.h"

#include "kit/posix_io.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace desktop {

namespace {

// 1 << 20 is 1,048,576 bytes. The feed is collected in memory, so this also bounds how far that
// string can grow.
constexpr std::uint64_t kMaxFeedBytes = 1 << 20;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// What on_body needs during one https_get. It also carries out the reason for an abort, because
// curl itself reports just a failed write.
struct Transfer {
  const HttpsGet* request = nullptr;
  CURL* curl = nullptr;
  bool started = false;
  std::uint64_t received = 0;
  bool too_large = false;
  varnel::Status chunk_error = varnel::ok();
};

// Runs on_start once per transfer, before the first chunk is handed on. curl gives a length of -1
// when the server announced none, and on_start then gets nullopt.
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

// curl's write callback. Returning anything other than n makes curl stop the transfer with an
// error, so 0 is the way to abort on a non-empty chunk.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  start_once(t);
  // Counted before the chunk is handed on, so the one that crosses the limit never reaches
  // on_chunk. With max_bytes 100 and 90 received, a chunk of 20 makes 110 and aborts; a chunk of
  // 10 makes exactly 100 and passes.
  t.received += n;
  if (t.request->max_bytes != 0 && t.received > t.request->max_bytes) {
    t.too_large = true;
    return 0;  // aborts the transfer
  }
  if (t.request->on_chunk) {
    t.chunk_error = t.request->on_chunk(data, n);
    if (!t.chunk_error) return 0;
  }
  return n;
}

}  // namespace

varnel::Status https_get(const HttpsGet& request) {
  static std::once_flag init;
  // curl's global setup must happen once per process, and transfers may start on several threads;
  // call_once makes the others wait until it is done.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!request.url.starts_with("https://")) return varnel::fail("updater: only https URLs are fetched");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return varnel::fail("updater: cannot start a transfer");
  Transfer t{&request, curl.get()};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have a protocol list of their own; without this line a redirect could lead to plain
  // http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for its timeouts, which affect the whole process and do not suit
  // transfers on worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
  // Left unset for a package download, so a slow one may take as long as it needs while bytes keep
  // coming; the low-speed pair below ends a stalled one.
  if (request.total_timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, request.total_timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.stall_timeout_s);
  if (!request.ca_bundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_bundle.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Without this, the page sent with a 404 would arrive as the body and count as a success.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // This lets curl refuse by the announced length before any body arrives; the count in on_body
  // covers a server that announces none.
  if (request.max_bytes != 0) {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  }
  const CURLcode rc = curl_easy_perform(c);
  // The specific causes are tested before rc, since an abort from on_body would otherwise show up
  // as a generic write error.
  if (!t.chunk_error) return t.chunk_error;
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return varnel::fail("updater: " + request.url + " is larger than allowed");
  }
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
  get.on_chunk = [&body](const char* data, std::size_t n) -> varnel::Status {
    body.append(data, n);
    return varnel::ok();
  };
  if (auto status = https_get(get); !status) return varnel::fail(status.error());
  auto found = read_update_feed(body, config.current_version, update_platform_key());
  // Passes on both a feed that could not be read and a feed without a newer release; below this
  // line there is a release.
  if (!found || !*found) return found;
  const UpdateRelease& release = **found;
  // The feed's own version is not signed; the package name is (in the signature's trusted comment), and it must be
  // the one of this version. An offer of some other release under a newer version number is no offer at all.
  if (release.file_name != update_package_name(config.package_stem, release.version, update_platform_key())) {
    return varnel::fail("update feed: the package " + release.file_name + " is not the one of version " +
                        release.version);
  }
  // What can be checked before the download is: a release whose signature does not name that file is not offered.
  const auto key = parse_packaged_public_key(config.public_key_base64);
  if (!key) return varnel::fail("updater: " + key.error());
  // Checks the signed comment only, as there are no package bytes yet; download_and_install
  // verifies the bytes themselves.
  if (auto vouched = verify_minisign_comment(release.signature, *key, release.file_name); !vouched) {
    return varnel::fail("update feed: " + vouched.error());
  }
  return found;
}

namespace {

// The downloaded package: an unnamed file (its name is removed as soon as it is made, so nothing stays behind
// however the process ends) and, once complete, its bytes mapped for reading.
class PackageDownload {
 public:
  PackageDownload() = default;
  // The destructor unmaps m_map, so a copy would unmap the same memory twice.
  PackageDownload(const PackageDownload&) = delete;
  PackageDownload& operator=(const PackageDownload&) = delete;
  ~PackageDownload() {
    if (m_map != nullptr) ::munmap(m_map, m_size);
  }

  // In `folder`, which is on the disk the install writes to anyway.
  varnel::Status create(const std::string& folder) {
    // A file with no name where the file system allows: a process killed during the download leaves nothing.
    m_fd = varnel::kit::UniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // Any failure of the unnamed open leads to the fallback below: a named file that is unlinked
    // at once and lives on through its descriptor.
    if (m_fd) return varnel::ok();
    std::string name = folder + "/.update-download-XXXXXX";
    m_fd = varnel::kit::UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (!m_fd) return varnel::fail(varnel::kit::errno_text("cannot create the download file in " + folder, errno));
    ::unlink(name.c_str());
    return varnel::ok();
  }
  varnel::Status append(const char* data, std::size_t n) {
    if (!varnel::kit::write_all(m_fd.get(), std::string_view(data, n))) {
      return varnel::fail(varnel::kit::errno_text("cannot store the download", errno));
    }
    m_size += n;
    return varnel::ok();
  }
  // Call it once, after the last append: the mapping covers m_size as it is now, and the
  // destructor unmaps that same length. The span is valid as long as this object lives. An empty
  // file is answered without mmap, which refuses a length of 0.
  varnel::Result<std::span<const std::uint8_t>> bytes() {
    if (m_size == 0) return std::span<const std::uint8_t>();
    void* map = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, m_fd.get(), 0);
    if (map == MAP_FAILED) return varnel::fail(varnel::kit::errno_text("cannot read the download", errno));
    m_map = map;
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map), m_size);
  }

 private:
  varnel::kit::UniqueFd m_fd;
  std::size_t m_size = 0;
  void* m_map = nullptr;
};

}  // namespace

varnel::Status download_and_install(const UpdaterConfig& config, const UpdateRelease& release,
                                    const DownloadProgress& progress) {
  // The key is checked before any byte is fetched: a build with a broken key can install nothing.
  const auto key = parse_packaged_public_key(config.public_key_base64);
  if (!key) return varnel::fail("updater: " + key.error());
  if (config.install_prefix.empty()) {
    return varnel::fail("updater: this copy is not installed (its program is not in the bin folder of a prefix)");
  }
  // The release must be newer than this build and its package named for its version; the signature check below
  // then ties that name, and so the version, to the bytes.
  const auto offered = parse_semver(release.version);
  const auto current = parse_semver(config.current_version);
  if (!offered || !current) return varnel::fail("updater: invalid version");
  // Refuses an equal version as well as an older one: 1.4.0 offered to 1.4.0 compares as 0 and
  // stops here.
  if (compare_semver(*offered, *current) <= 0) {
    return varnel::fail("updater: version " + release.version + " is not newer than " + config.current_version);
  }
  const std::string expected = update_package_name(config.package_stem, release.version, update_platform_key());
  if (release.file_name != expected) {
    return varnel::fail("updater: the package " + release.file_name + " is not " + expected);
  }
  PackageDownload package;
  if (auto created = package.create(config.install_prefix); !created)
    return varnel::fail("updater: " + created.error());
  HttpsGet get;
  get.url = release.url;
  get.ca_bundle = config.ca_bundle;
  get.connect_timeout_s = config.connect_timeout_s;
  get.stall_timeout_s = config.stall_timeout_s;
  get.max_bytes = config.max_package_bytes;
  get.on_start = [&](std::optional<std::uint64_t> total) {
    if (progress) progress({DownloadEvent::Kind::Started, total, 0});
  };
  get.on_chunk = [&](const char* data, std::size_t n) -> varnel::Status {
    // Stored first, reported second, so progress counts only bytes that are in the file. Each
    // event carries its own chunk's size, not a running total: chunks of 16384 and 4096 are for
    // the receiver to add up to 20480.
    if (auto stored = package.append(data, n); !stored) return stored;
    if (progress) progress({DownloadEvent::Kind::Progress, std::nullopt, n});
    return varnel::ok();
  };
  if (auto status = https_get(get); !status) {
    // Errors from https_get already have the prefix, while those from append come back through it
    // without one.
    if (status.error().starts_with("updater: ")) return status;
    return varnel::fail("updater: " + status.error());
  }
  // Finished means the bytes have arrived; verification, unpacking or installing can still fail
  // after it.
  if (progress) progress({DownloadEvent::Kind::Finished, std::nullopt, 0});

  const auto bytes = package.bytes();
  if (!bytes) return varnel::fail("updater: " + bytes.error());
  // Must stay ahead of read_update_package, so that the archive is parsed only once its signature
  // has been verified.
  if (auto verified = verify_minisign(*bytes, release.signature, *key, release.file_name); !verified) {
    return varnel::fail("updater: " + verified.error());
  }
  auto files = read_update_package(*bytes, config.files);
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

// An unknown length becomes a null contentLength, and Finished has no data member. A chunk of 4096
// bytes gives {"event":"Progress","data":{"chunkLength":4096}}.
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
  if (!settings.install_prefix.empty()) {
    // What an install killed on its way (by a crash, a power cut, a kill) left in the prefix goes at the start.
    spawn_blocking(
        [prefix = settings.install_prefix, files = settings.files] { clear_interrupted_installs(prefix, files); });
  }
  auto state = std::make_shared<UpdaterState>();
  // Has to come after the cleanup task above has copied its prefix and file list, because this
  // empties settings.
  state->config = std::move(settings);

  register_framework_operation("updater.check", [state](PageCall& call) {
    spawn_blocking([state, responder = std::make_shared<Responder>(std::move(call.responder))] {
      UpdaterConfig config;
      {
        const std::lock_guard lock(state->mutex);
        // Works on a copy so the lock is not held during the fetch, which can last until the check
        // timeout.
        config = state->config;
      }
      auto found = check_for_update(config);
      if (!found) return responder->reject(found.error());
      const std::lock_guard lock(state->mutex);
      // A check that finds nothing clears an earlier release, and a download call is then
      // rejected. During a download the pending release is left as it is.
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
      // Tested and set under the same lock, so of two quick calls only one gets to start a
      // download.
      if (state->downloading) return call.responder.reject("updater: a download is already running");
      if (!state->pending) return call.responder.reject("updater: no pending update (check first)");
      // Copied rather than taken out, so after a failed attempt the page can try again without a
      // new check.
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
        // Cleared before the page is answered, so a page that calls again on receiving the answer
        // is not told that a download is still running.
        state->downloading = false;
      }
      if (!status) return responder->reject(status.error());
      responder->resolve(nullptr);
    });
  });
}

}  // namespace desktop
