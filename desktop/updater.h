#pragma once

#include "desktop/update_feed.h"
#include "kit/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// The signed updater: checks the feed, downloads the package with progress, verifies its minisign signature with
// the packaged public key and replaces every installed file with the one it holds.
struct UpdaterConfig {
  std::string endpoint;            // the feed's https URL
  std::string public_key_base64;   // base64 of a minisign public-key file
  std::string current_version;     // this build's version
  std::string package_stem;        // packages are named <stem>-<version>-<platform key>.tar (update_package_name)
  std::string install_prefix;      // the folder the installed files are named relative to
  std::vector<std::string> files;  // every installed file, relative to the prefix: a package holds exactly these
  std::string ca_bundle;           // empty: the system's trust store
  long connect_timeout_s = 15;
  long check_timeout_s = 30;
  long stall_timeout_s = 60;                                   // a download that moves no byte for this long fails
  std::uint64_t max_package_bytes = std::uint64_t{256} << 20;  // a longer download fails at this size
};

// One progress event of a download.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: the announced total, when there is one
  std::uint64_t chunk_length = 0;               // Progress: the bytes of this chunk
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// A GET over https only (also for every redirect), with the configured timeouts and no request headers of our
// own. `on_start` gets the announced length; `on_chunk` each piece of the body, and its error stops the transfer
// and is the answer. Fails past `max_bytes` (at once when the announced length is larger), on an HTTP status other
// than 2xx, and on any transport error. Blocking; any thread.
struct HttpsGet {
  std::string url;
  std::string ca_bundle;
  long connect_timeout_s = 15;
  long total_timeout_s = 0;  // 0: none
  long stall_timeout_s = 60;
  std::uint64_t max_bytes = 0;
  std::function<void(std::optional<std::uint64_t>)> on_start;
  std::function<varnel::Status(const char*, std::size_t)> on_chunk;
};
varnel::Status https_get(const HttpsGet& request);

// Checks the feed: the release when one strictly newer than the current version is offered, nullopt when none; an
// error when the offered package's file is not named for the offered version (update_package_name). Blocking; any
// thread.
varnel::Result<std::optional<UpdateRelease>> check_for_update(const UpdaterConfig& config);

// Downloads `release`'s package with progress events into an unnamed temporary file under the install prefix (at
// most max_package_bytes; nothing of it stays behind, however the process ends), verifies its signature and
// replaces the installed files with its own, all together (install_files). The signed trusted comment names the
// package file, and that name carries the version: the package must be named update_package_name for the release's
// version, which must be newer than the running one. Nothing installed changes unless all of this holds and the
// package holds every installed file; a failed install leaves the old files in place. Blocking; any thread.
varnel::Status download_and_install(const UpdaterConfig& config, const UpdateRelease& release,
                                    const DownloadProgress& progress);

// The updater's operations for pages, as framework operations "updater.check" and "updater.download_and_install"
// (progress reaches the calling window as the event "updater://download-progress"). Main thread, once.
void register_updater_operations(UpdaterConfig config);

}  // namespace desktop
