// A pin's image replaced from the clipboard, a file or a download.
#include "src/image/clipboard_decode.h"
#include "src/pin/pin_replace.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <curl/curl.h>

#include "desktop/clipboard.h"
#include "desktop/main_thread.h"
#include "kit/logging.h"
#include "src/pin/pin_host.h"
#include "src/capture/pin_image.h"

namespace varnel {

namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlString {
  char* text = nullptr;
  ~CurlString() { curl_free(text); }
};

struct Download {
  CURL* easy = nullptr;
  std::string body;
  bool location = false;                // the response being read names a Location
  std::optional<std::uint64_t> stated;  // and its Content-Length (saturated), when it states one
  bool too_large = false;
  bool http_error = false;
};

bool success_status(long status) { return status >= 200 && status <= 299; }
bool redirect_status(long status) { return status >= 300 && status <= 399; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Each response's headers: the status decides first, then the stated length; a redirect that curl follows, and
// an interim 1xx answer, pass whatever they state, since their bodies are never kept.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    d->location = false;
    d->stated.reset();
    return n;
  }
  if (starts_with_ignoring_case(line, "location:")) {
    d->location = true;
    return n;
  }
  if (starts_with_ignoring_case(line, "content-length:")) {
    // Read here, per response: curl's own figure may still be a redirect's.
    std::uint64_t length = 0;
    bool digits = false;
    for (const char c : line.substr(15)) {
      if (c >= '0' && c <= '9') {
        digits = true;
        length = length > (UINT64_MAX - 9) / 10 ? UINT64_MAX : length * 10 + static_cast<std::uint64_t>(c - '0');
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        return n;  // not a plain length: curl decides what it means
      }
    }
    if (digits) d->stated = length;
    return n;
  }
  if (line != "\r\n" && line != "\n") return n;
  long status = 0;
  curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || (redirect_status(status) && d->location)) return n;
  if (!success_status(status)) {
    d->http_error = true;
    return 0;
  }
  if (d->stated && *d->stated > kMaxPinDownloadBytes) {
    d->too_large = true;
    return 0;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
  // Only the final answer's body counts; a redirect's body, should one reach here, is dropped.
  if (redirect_status(status)) return n;
  if (!success_status(status)) {
    d->http_error = true;
    return 0;
  }
  if (d->body.size() + n > kMaxPinDownloadBytes) {
    d->too_large = true;
    return 0;
  }
  d->body.append(data, n);
  return n;
}

}  // namespace

Result<RgbaImage> download_pin_image(const std::string& url) {
  static const bool global = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return fail("invalid-url");
  }
  CurlString scheme;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK || scheme.text == nullptr) {
    return fail("invalid-url");
  }
  const std::string s(scheme.text);
  if (s != "http" && s != "https") return fail("unsupported-protocol");
  if (url.size() > kMaxPinUrlBytes) return fail("url-too-long");
  std::unique_ptr<CURL, CurlFree> easy(global ? curl_easy_init() : nullptr);
  if (!easy) return fail("network-error");
  CurlString normalised;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &normalised.text, 0) != CURLUE_OK) return fail("invalid-url");
  Download d;
  d.easy = easy.get();
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, normalised.text);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // No CURLOPT_MAXFILESIZE: curl applies it to every response, redirects and error answers included, before the
  // status is known; the header callback checks the stated length of the final answer only.
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
  const CURLcode code = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (d.http_error) return fail("http-error");
  if (d.too_large) return fail("response-too-large");
  if (code == CURLE_UNSUPPORTED_PROTOCOL) return fail("unsupported-protocol");  // a redirect to another scheme
  if (code != CURLE_OK) return fail("network-error");
  if (!success_status(status)) return fail("http-error");
  const auto format = format_from_content(d.body);
  if (!format) return fail("invalid-image");
  auto image = decode_image(d.body, *format);
  if (!image) return fail("invalid-image");
  return image;
}

namespace pins {

bool replace_pin_image(const PinStateHolder& holder, const std::string& id, const RgbaImage& image,
                       const std::string& source) {
  // Encoded before the lock: a large image would otherwise stall every pin command meanwhile.
  auto url = pin_png_data_url(image);
  if (!url) return false;
  auto data_url = std::make_shared<const std::string>(std::move(*url));
  {
    const std::lock_guard lock(holder.state->mutex);
    const auto it = holder.state->pins.find(id);
    if (it == holder.state->pins.end()) {
      report({{"event", "shared-pin-replace"}, {"id", id}, {"ok", false}, {"source", source}});
      return false;
    }
    it->second.data_url = std::move(data_url);
    it->second.width = image.width;
    it->second.height = image.height;
    it->second.text.reset();
    it->second.image_version += 1;
  }
  push_pin_snapshot(holder);
  report({{"event", "shared-pin-replace"},
          {"id", id},
          {"ok", true},
          {"source", source},
          {"width", image.width},
          {"height", image.height}});
  return true;
}

}  // namespace pins

bool pin_host_replace_from_clipboard(const std::string& id) {
  const auto holder = pins::managed_holder();
  if (!holder) return false;
  // The bytes are read on the main thread and decoded here, off it.
  auto bytes = desktop::post_and_wait([] { return desktop::read_clipboard_image_bytes(); });
  auto image = bytes && *bytes ? decode_clipboard_image_bytes((*bytes)->bytes) : Result<RgbaImage>(fail("no image"));
  if (!image) {
    VARNEL_WARN(pins::kLogTarget, "replace from clipboard: no usable image", kit::field("err", image.error()));
    pins::report({{"event", "shared-pin-replace"}, {"id", id}, {"ok", false}, {"source", "clipboard"}});
    return false;
  }
  return pins::replace_pin_image(*holder, id, *image, "clipboard");
}

bool pin_host_replace_from_path(const std::string& id, const std::string& path) {
  if (path.empty() || path.size() > 32768) return false;
  const auto holder = pins::managed_holder();
  if (!holder) return false;
  auto image = read_image_file(path);
  if (!image) {
    VARNEL_WARN(pins::kLogTarget, "replace from path: unreadable image", kit::field("err", image.error()),
                kit::field("path", path));
    pins::report({{"event", "shared-pin-replace"}, {"id", id}, {"ok", false}, {"source", "path"}});
    return false;
  }
  return pins::replace_pin_image(*holder, id, *image, "path");
}

bool pin_host_replace_from_url(const std::string& id, const std::string& url) {
  const auto holder = pins::managed_holder();
  if (!holder) return false;
  auto image = download_pin_image(url);
  if (!image) {
    pins::report(
        {{"event", "shared-pin-replace"}, {"id", id}, {"ok", false}, {"source", "url"}, {"error", image.error()}});
    return false;
  }
  return pins::replace_pin_image(*holder, id, *image, "url");
}

}  // namespace varnel
