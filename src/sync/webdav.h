#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "kit/sync_engine.h"
#include "kit/sync_error.h"
#include "src/base/settings.h"

// The WebDAV client of the sync feature on libcurl: one target per pass or test, its requests synchronous.
namespace varnel {

class CredentialStore;

// The HTTP classification of every request: 2xx success; 401/403 AuthFailed; 404 NotFound; 405 success for
// MKCOL only; anything else ServerError.
kit::SyncResult classify_status(long status, bool mkcol);

// The server URL trimmed, with one "/" at its end.
std::string webdav_base_url(std::string_view server_url);

// base + the remote path, percent-encoded piece by piece (only A-Z a-z 0-9 - . _ ~ kept). Pieces "." and ".." are
// refused: the server would resolve them outside the user's folder.
Result<std::string, kit::SyncError> join_remote_url(std::string_view base_url, std::string_view remote_path);

// The same for a folder, with a "/" at its end: a collection's URL (nginx refuses MKCOL and PROPFIND without it).
Result<std::string, kit::SyncError> join_folder_url(std::string_view base_url, std::string_view folder_path);

// File names of a PROPFIND multistatus answer: every href that does not end in "/", its last piece decoded.
std::vector<std::string> parse_listing(std::string_view xml);

// One server, user and password with a reused connection. Used by one thread.
class WebDavTarget {
 public:
  ~WebDavTarget();
  WebDavTarget(WebDavTarget&&) noexcept;
  WebDavTarget& operator=(WebDavTarget&&) noexcept;

  const std::string& base_url() const { return m_base_url; }
  // PROPFIND depth 0 on the base URL.
  kit::SyncResult test_connection();
  // MKCOL of each level of the folder path; 405 (exists) accepted.
  kit::SyncResult ensure_dir(std::string_view dir);
  // PUT that never replaces a file it did not write: with If-None-Match: * and a look first (not every server
  // honours the header); a taken name gives way to "-1", "-2", ... before the extension. A file with the same
  // bytes counts as written (an earlier attempt of this upload). The path written.
  Result<std::string, kit::SyncError> put_new_file(std::string_view remote_path,
                                                   const std::vector<std::uint8_t>& bytes);
  Result<std::vector<std::string>, kit::SyncError> list_dir(std::string_view dir);
  // Ensures the task's folder once per pass (`ensured` belongs to the pass), then puts its bytes with
  // `put_new_file`; the path written.
  Result<std::string, kit::SyncError> upload_pending(const kit::PendingUpload& task, std::set<std::string>& ensured);

  struct Impl;

 private:
  friend Result<WebDavTarget, kit::SyncError> build_webdav_target(const SyncSettings&, CredentialStore&,
                                                                  std::chrono::milliseconds);
  WebDavTarget(std::string base_url, std::string user, std::string password, std::chrono::milliseconds timeout);
  struct Response {
    long status = 0;
    std::string body;
    std::int64_t content_length = -1;  // -1: not given
    bool over_limit = false;           // the body was cut at the limit
  };
  // `body_limit` (0: none) ends the transfer once the kept body would pass it.
  Result<Response, kit::SyncError> request(const std::string& method, const std::string& url,
                                           const std::vector<std::string>& headers,
                                           const std::vector<std::uint8_t>* body, bool keep_body,
                                           std::size_t body_limit = 0);
  enum class RemoteFile { Absent, Same, Other };
  Result<RemoteFile, kit::SyncError> probe_file(const std::string& url, const std::vector<std::uint8_t>& bytes);

  std::string m_base_url;
  std::string m_user;
  std::string m_password;
  std::chrono::milliseconds m_timeout;
  std::unique_ptr<Impl> m_impl;
};

// Checks the settings, reads the password of the configured user and builds the client. Every request is limited
// to `timeout` as a whole; redirects are not followed (a 3xx is a server error), so credentials never leave the host.
Result<WebDavTarget, kit::SyncError> build_webdav_target(const SyncSettings& settings, CredentialStore& credentials,
                                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace varnel
