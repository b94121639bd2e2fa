/*
 * Speaks WebDAV through libcurl: it builds a client from the settings and the stored password,
 * makes folders, and uploads bytes under a name that is still free. build_webdav_target comes
 * first, because it initialises libcurl and gives the target its handle. From there upload_pending
 * calls ensure_dir and put_new_file, and their HTTP exchanges all go through request, whose status
 * classify_status turns into success or an error. The requests of a target share one handle and
 * one error buffer, so they must run one after another.
 */
#include "src/sync/webdav.h"

#include <curl/curl.h>

#include <cstring>
#include <pugixml.hpp>

#include "kit/logging.h"
#include "kit/remote_name.h"
#include "kit/utf8.h"
#include "src/sync/credentials.h"
#include "src/sync/percent_coding.h"
#include "src/sync/sync_config.h"

namespace varnel {
namespace {

using kit::SyncError;
using kit::SyncResult;

// Lets a static object run the global set-up once. No cleanup is paired with it, so libcurl stays
// initialised until the process ends.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Freeing the handle also closes the connection it kept open.
struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using ListPtr = std::unique_ptr<curl_slist, ListFree>;

// Borrows the bytes, which must outlive the transfer. The offset stays between 0 and the size of
// the body.
struct Upload {
  const std::vector<std::uint8_t>* bytes = nullptr;
  std::size_t offset = 0;
};

// Hands curl the next part of the body; returning 0 marks its end. With 100000 bytes and a buffer
// of 65536 the calls return 65536, 34464 and 0.
std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t left = upload->bytes->size() - upload->offset;
  const std::size_t n = std::min(left, size * count);
  // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
  if (n > 0) std::memcpy(buffer, upload->bytes->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// Back to the start of the body: curl sends a request again on a new connection when a kept one turns out to have
// been closed while it idled, and refuses to (failing the transfer) unless it can rewind what it sent.
int seek_body(void* user, curl_off_t offset, int origin) {
  auto* upload = static_cast<Upload*>(user);
  // The sign is tested before the cast, which would turn a negative offset into a huge one. An
  // offset equal to the size is fine (nothing left to send); a larger one would make the
  // subtraction in read_body wrap around.
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > upload->bytes->size())
    return CURL_SEEKFUNC_CANTSEEK;
  upload->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Where an answer's body goes; a null body means it is read and dropped.
struct Sink {
  std::string* body = nullptr;
  std::size_t limit = 0;  // 0: no limit
  bool over_limit = false;
};

// A return value smaller than the chunk makes curl stop with CURLE_WRITE_ERROR, and over_limit
// tells request that the stop was intended. With a limit of 101 and 60 bytes held, a chunk of 50
// is refused whole and the body stays at 60. A dropped body still reports the full count, or curl
// would fail the transfer.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->body != nullptr) {
    if (sink->limit != 0 && sink->body->size() + size * count > sink->limit) {
      sink->over_limit = true;
      return 0;  // ends the transfer
    }
    sink->body->append(data, size * count);
  }
  return size * count;
}

// A name taken by other files this many times over is not worth more requests.
constexpr unsigned kMaxFreeNameTries = 1000;

// pugixml does not resolve namespaces and servers choose their own prefixes: "D:href", "d:href"
// and "href" all give "href".
std::string_view local_name(const char* name) {
  std::string_view text(name);
  const std::size_t colon = text.rfind(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

}  // namespace

// Lives on the heap, so the address of the error buffer given to curl stays valid when the target
// is moved.
struct WebDavTarget::Impl {
  std::unique_ptr<CURL, EasyFree> easy;
  char error[CURL_ERROR_SIZE] = {};
};

// The 207 of a PROPFIND counts as success. Redirects are not followed, so a 301 ends up in the
// last line as a server error.
SyncResult classify_status(long status, bool mkcol) {
  if (status >= 200 && status <= 299) return {};
  if (status == 401 || status == 403) return Unexpected(SyncError::auth_failed());
  if (status == 404) return Unexpected(SyncError::not_found());
  if (status == 405 && mkcol) return {};
  return Unexpected(SyncError::server_error(static_cast<std::uint16_t>(status)));
}

// The slash matters because join_remote_url appends the path directly to the base. Blank text
// gives "/".
std::string webdav_base_url(std::string_view server_url) {
  std::string base = trim_text(server_url);
  if (base.empty() || base.back() != '/') base.push_back('/');
  return base;
}

// Encoding each piece by itself keeps "/" as the separator: "my shots/a+b.png" becomes
// "my%20shots/a%2Bb.png". An empty path gives the base unchanged.
Result<std::string, SyncError> join_remote_url(std::string_view base_url, std::string_view remote_path) {
  if (remote_path.empty()) return std::string(base_url);
  std::string joined;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = remote_path.find('/', start);
    const std::string_view piece =
        remote_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Encoding leaves dots as they are, so these pieces have to be caught here. Only a whole piece
    // counts: "..." or "a..b" passes.
    if (piece == "." || piece == "..") {
      return Unexpected(SyncError::invalid_url("remote path has a \".\" or \"..\" piece"));
    }
    joined += percent_encode(piece);
    if (slash == std::string_view::npos) break;
    joined.push_back('/');
    start = slash + 1;
  }
  return std::string(base_url) + joined;
}

// "shots" and "shots/" both end up as "shots/" after the base; an empty folder path means the base
// folder itself.
Result<std::string, SyncError> join_folder_url(std::string_view base_url, std::string_view folder_path) {
  auto url = join_remote_url(base_url, folder_path);
  if (url && (url->empty() || url->back() != '/')) url->push_back('/');
  return url;
}

// An href of "/dav/shots/a%20b.png" gives "a b.png", while "/dav/shots/", the listed folder
// itself, is skipped. XML that cannot be parsed gives an empty list, the same as a folder without
// files.
std::vector<std::string> parse_listing(std::string_view xml) {
  std::vector<std::string> names;
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size())) return names;
  // for_each returns true for skipped nodes too, because false would end the whole traversal.
  struct Walker : pugi::xml_tree_walker {
    std::vector<std::string>* names = nullptr;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element || local_name(node.name()) != "href") return true;
      const pugi::xml_node first = node.first_child();
      // Text may come plain or as CDATA. An empty href has no child, and the null node's type
      // fails both tests.
      if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return true;
      const std::string raw = first.value();
      std::string decoded = percent_decode(raw);
      // A name encoded in another character set, such as "%E9.png", is not UTF-8 once decoded and
      // is kept in its encoded form.
      if (!kit::is_valid_utf8(decoded)) decoded = raw;
      if (decoded.empty() || decoded.back() == '/') return true;
      const std::size_t slash = decoded.rfind('/');
      std::string name = slash == std::string::npos ? decoded : decoded.substr(slash + 1);
      if (!name.empty()) names->push_back(std::move(name));
      return true;
    }
  } walker;
  walker.names = &names;
  document.traverse(walker);
  return names;
}

// Leaves the curl handle empty; build_webdav_target fills it before anyone else gets the target.
WebDavTarget::WebDavTarget(std::string base_url, std::string user, std::string password,
                           std::chrono::milliseconds timeout)
    : m_base_url(std::move(base_url)),
      m_user(std::move(user)),
      m_password(std::move(password)),
      m_timeout(timeout),
      m_impl(std::make_unique<Impl>()) {}

// Defaulted here, where Impl is complete, as unique_ptr needs for deleting it. A target that was
// moved from has no Impl and must not send requests.
WebDavTarget::~WebDavTarget() = default;
WebDavTarget::WebDavTarget(WebDavTarget&&) noexcept = default;
WebDavTarget& WebDavTarget::operator=(WebDavTarget&&) noexcept = default;

// Sends one request and blocks until it ends. Only a failed transfer is an error here: a 404 or
// 500 comes back as a normal Response, so callers must look at the status themselves.
Result<WebDavTarget::Response, SyncError> WebDavTarget::request(const std::string& method, const std::string& url,
                                                                const std::vector<std::string>& headers,
                                                                const std::vector<std::uint8_t>* body, bool keep_body,
                                                                std::size_t body_limit) {
  CURL* easy = m_impl->easy.get();
  // The handle is reset between requests but kept, so its connection is reused for the whole pass.
  curl_easy_reset(easy);
  // Cleared so that the text of an earlier failure cannot pass for this one's.
  m_impl->error[0] = '\0';
  ListPtr header_list;
  // Ownership is released before the append because curl returns the same head for a list that is
  // not empty; reset would otherwise free the list it was just given.
  for (const std::string& header : headers) header_list.reset(curl_slist_append(header_list.release(), header.c_str()));
  // No "Expect: 100-continue" round trip before large bodies.
  header_list.reset(curl_slist_append(header_list.release(), "Expect:"));
  // curl holds plain pointers to the response, sink and upload, so they have to live until
  // curl_easy_perform returns.
  Response response;
  Sink sink{keep_body ? &response.body : nullptr, body_limit, false};
  Upload upload{body, 0};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which is not safe in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Covers everything from the name lookup to the last byte, so a large upload has to fit in it
  // too. curl takes 0 as no limit.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeout.count()));
  // With Basic as the one method allowed, curl sends the credentials with the first request, so a
  // body is not sent once in vain just to get a 401.
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(easy, CURLOPT_USERNAME, m_user.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, m_password.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_impl->error);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  // A body makes curl send PUT whatever the method says, so only PUT may pass one. An empty vector
  // is still a body; only null means none.
  if (body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &read_body);
    curl_easy_setopt(easy, CURLOPT_READDATA, &upload);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &seek_body);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &upload);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else if (method == "HEAD") {
    // Tells curl to expect no body. "HEAD" as a custom method would leave it waiting for the bytes
    // that Content-Length announces.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const CURLcode code = curl_easy_perform(easy);
  // The stop came from write_body, so this is an answer and not a network error. The status is
  // known because headers arrive before the body.
  if (code == CURLE_WRITE_ERROR && sink.over_limit) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    response.over_limit = true;
    return response;
  }
  if (code != CURLE_OK) {
    const std::string detail = m_impl->error[0] != '\0' ? m_impl->error : curl_easy_strerror(code);
    return Unexpected(SyncError::network(detail));
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  // Stays at -1 when the server gives no length, which probe_file takes as unknown.
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  response.content_length = static_cast<std::int64_t>(length);
  return response;
}

// Depth 0 asks about the base folder alone, so the answer stays small however many files it holds.
SyncResult WebDavTarget::test_connection() {
  auto answer = request("PROPFIND", m_base_url, {"Depth: 0"}, nullptr, false);
  if (!answer) return Unexpected(std::move(answer).error());
  return classify_status(answer->status, false);
}

// For "a/b" it sends MKCOL for "a/" and then "a/b/", from the top down because a server refuses a
// folder whose parent is missing. Empty pieces are skipped, so "/a//b/" sends the same two
// requests and an empty path sends none. The first failure ends the walk.
SyncResult WebDavTarget::ensure_dir(std::string_view dir) {
  std::string prefix;
  std::size_t start = 0;
  while (start <= dir.size()) {
    const std::size_t slash = dir.find('/', start);
    const std::string_view piece =
        dir.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!piece.empty()) {
      if (!prefix.empty()) prefix.push_back('/');
      prefix += piece;
      // A collection's URL ends in "/": nginx refuses MKCOL without it.
      auto url = join_folder_url(m_base_url, prefix);
      if (!url) return Unexpected(std::move(url).error());
      auto answer = request("MKCOL", *url, {}, nullptr, false);
      if (!answer) return Unexpected(std::move(answer).error());
      if (SyncResult status = classify_status(answer->status, true); !status) return status;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

// Depth 1 covers the folder and its direct children. A missing folder is a not-found error, not an
// empty list.
Result<std::vector<std::string>, SyncError> WebDavTarget::list_dir(std::string_view dir) {
  auto url = join_folder_url(m_base_url, dir);
  if (!url) return Unexpected(std::move(url).error());
  auto answer = request("PROPFIND", *url, {"Depth: 1"}, nullptr, true);
  if (!answer) return Unexpected(std::move(answer).error());
  if (SyncResult status = classify_status(answer->status, false); !status) return Unexpected(status.error());
  return parse_listing(answer->body);
}

// Tells whether a name is free, holds exactly these bytes or holds something else. The cheap HEAD
// settles most differences; the file is downloaded only when the sizes match or the server gives
// none.
Result<WebDavTarget::RemoteFile, SyncError> WebDavTarget::probe_file(const std::string& url,
                                                                     const std::vector<std::uint8_t>& bytes) {
  auto head = request("HEAD", url, {}, nullptr, false);
  if (!head) return Unexpected(std::move(head).error());
  if (head->status == 404) return RemoteFile::Absent;
  if (SyncResult status = classify_status(head->status, false); !status) return Unexpected(status.error());
  // With 500 bytes to send, a remote length of 620 is enough to say Other without a download.
  if (head->content_length >= 0 && static_cast<std::uint64_t>(head->content_length) != bytes.size()) {
    return RemoteFile::Other;
  }
  // Same size: the bytes decide whether this is an earlier attempt of the same upload (its answer lost, or the
  // program stopped before it recorded the success).
  auto body = request("GET", url, {}, nullptr, true, bytes.size() + 1);
  if (!body) return Unexpected(std::move(body).error());
  // The file can vanish between the HEAD and the GET.
  if (body->status == 404) return RemoteFile::Absent;
  if (SyncResult status = classify_status(body->status, false); !status) return Unexpected(status.error());
  // The GET's limit is one above the size: for 500 bytes, a file of 501 arrives whole and fails
  // the size test, and a longer one is cut off. The extra one also keeps the limit for empty bytes
  // at 1, since 0 would mean no limit.
  if (body->over_limit || body->body.size() != bytes.size()) return RemoteFile::Other;
  const bool same = bytes.empty() || std::memcmp(body->body.data(), bytes.data(), bytes.size()) == 0;
  return same ? RemoteFile::Same : RemoteFile::Other;
}

// Tries "a.png", then "a-1.png", "a-2.png" and so on, until a name is free or already holds the
// bytes. Errors other than 412 end the search at once.
Result<std::string, SyncError> WebDavTarget::put_new_file(std::string_view remote_path,
                                                          const std::vector<std::uint8_t>& bytes) {
  for (unsigned n = 0; n < kMaxFreeNameTries; ++n) {
    const std::string path =
        n == 0 ? std::string(remote_path) : kit::remote_path_with_suffix(std::string(remote_path), n);
    auto url = join_remote_url(m_base_url, path);
    if (!url) return Unexpected(std::move(url).error());
    // Servers that ignore If-None-Match (nginx, rclone) would replace the file: look first.
    auto found = probe_file(*url, bytes);
    if (!found) return Unexpected(std::move(found).error());
    // Makes a repeated upload settle on its earlier result: if "a.png" is foreign and "a-1.png"
    // holds these bytes, the answer is "a-1.png" and no "a-2.png" is made.
    if (*found == RemoteFile::Same) return path;
    if (*found == RemoteFile::Other) continue;
    // Asks the server to write only if nothing exists there, which covers the time between the
    // look and the PUT on servers that honour it.
    auto answer = request("PUT", *url, {"If-None-Match: *"}, &bytes, false);
    if (!answer) return Unexpected(std::move(answer).error());
    if (answer->status == 412) continue;  // written by someone else since the look
    if (SyncResult status = classify_status(answer->status, false); !status) return Unexpected(status.error());
    return path;
  }
  // The server sent no error: every name this client tries is taken.
  return Unexpected(SyncError::no_free_name(std::string(remote_path) + " and " + std::to_string(kMaxFreeNameTries - 1) +
                                            " numbered names taken"));
}

// The returned path can differ from the task's, so callers must take the result as the place of
// the file.
Result<std::string, SyncError> WebDavTarget::upload_pending(const kit::PendingUpload& task,
                                                            std::set<std::string>& ensured) {
  const std::string& path = task.remote_path;
  // A path without a slash lies directly in the base folder and needs no MKCOL.
  if (const std::size_t slash = path.rfind('/'); slash != std::string::npos) {
    const std::string parent = path.substr(0, slash);
    // The insert succeeds only for a parent not yet in the set, so twenty captures of one day ask
    // for their folder once.
    if (ensured.insert(parent).second) {
      if (SyncResult made = ensure_dir(parent); !made) {
        VARNEL_WARN(kit::kSyncTarget, "sync: ensure_dir failed", kit::field("dir", parent),
                    kit::field("error", kit::sync_error_text(made.error())));
        return Unexpected(made.error());
      }
    }
  }
  // Stands in for null bytes, which are sent as an empty file. As a named object it lets the
  // conditional yield a reference, so the image is not copied.
  static const std::vector<std::uint8_t> kEmpty;
  Result<std::string, SyncError> put = put_new_file(path, task.bytes ? *task.bytes : kEmpty);
  if (!put) {
    VARNEL_WARN(kit::kSyncTarget, "sync: put_file failed", kit::field("path", path),
                kit::field("error", kit::sync_error_text(put.error())));
  } else if (*put != path) {
    VARNEL_INFO(kit::kSyncTarget, "sync: name taken on the server, uploaded under another", kit::field("path", path),
                kit::field("written", *put));
  }
  return put;
}

// The settings are checked before the store is asked for the password. A store that fails gives an
// io error; one without an entry for the user gives not_configured.
Result<WebDavTarget, SyncError> build_webdav_target(const SyncSettings& settings, CredentialStore& credentials,
                                                    std::chrono::milliseconds timeout) {
  if (std::optional<SyncError> error = check_sync_config(settings)) return Unexpected(std::move(*error));
  Result<std::optional<std::string>> password = credentials.get(settings.username);
  if (!password) return Unexpected(SyncError::io(password.error()));
  if (!*password) return Unexpected(SyncError::not_configured());
  // A local static is initialised once even when several threads arrive together, and here it runs
  // before the first curl_easy_init.
  static const CurlGlobal global;
  WebDavTarget target(webdav_base_url(settings.server_url), settings.username, std::move(**password), timeout);
  target.m_impl->easy.reset(curl_easy_init());
  if (!target.m_impl->easy) return Unexpected(SyncError::network("client build failed: curl_easy_init failed"));
  return target;
}

}  // namespace varnel
