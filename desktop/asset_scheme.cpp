// Serves the packaged pages to the web views under the program's own scheme.
#include <libsoup/soup.h>

#include <cstring>
#include <memory>

#include "desktop/dynamic_resources.h"
#include "desktop/glib_ptr.h"
#include "desktop/internal.h"

namespace desktop::detail {
namespace {

// Every failing branch of handle_request ends here and then returns at once, so a request is
// finished exactly once.
void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Answers content the program made at run time; the stream reads the shared bytes in place.
void finish_dynamic(WebKitURISchemeRequest* request, const DynamicResource& resource) {
  // A heap copy of the shared pointer, handed to the stream as object data. It keeps the bytes
  // alive until the stream is destroyed, even if the resource is dropped elsewhere while the page
  // is still reading.
  auto keep = std::make_unique<std::shared_ptr<const std::string>>(resource.body);
  const auto size = static_cast<gint64>(resource.body->size());
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(resource.body->data(), static_cast<gssize>(size), [](gpointer) {}));
  g_object_set_data_full(G_OBJECT(stream.get()), "desktop-body", keep.release(),
                         [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); });
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), resource.mime_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Run-time content may differ at the next request for the same path, so the web view must not
  // keep a copy.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void handle_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The lookups below use the path alone, so the origin has to be checked first; otherwise another
  // host under the same scheme would reach the same files.
  if (!is_packaged_uri(uri)) {
    fail_request(request, "unknown origin");
    return;
  }
  // The path alone picks the file; the query stays with the page.
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path becomes "/", which the asset table resolves to "/index.html".
  std::string path(raw_path != nullptr && *raw_path != '\0' ? raw_path : "/");
  bool dynamic = false;
  // Run-time resources are tried first and so win over a packaged file with the same path.
  if (auto resource = find_dynamic_resource(path, &dynamic)) {
    finish_dynamic(request, *resource);
    return;
  }
  // The flag without a resource means the path is a run-time one with nothing behind it. It fails
  // here and does not fall through to the packaged files.
  if (dynamic) {
    fail_request(request, "resource not found: " + path);
    return;
  }
  Runtime& rt = runtime();
  auto served = serve_asset(*rt.assets, path, rt.setup.context.content_security_policy);
  if (!served) {
    fail_request(request, served.error());
    return;
  }
  // Move the body to the heap before taking data(): a short string stores its bytes inside the
  // object, so moving it later would leave the stream with a stale pointer.
  auto body = std::make_unique<std::string>(std::move(served->body));
  const auto size = static_cast<gint64>(body->size());
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(size), [](gpointer) {}));
  // The stream must own the bytes: free them with the stream.
  g_object_set_data_full(G_OBJECT(stream.get()), "desktop-body", body.release(),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), served->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only HTML answers carry a policy; for other types csp is empty and no header is sent.
  if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership of the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

bool is_packaged_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string& origin = runtime().page_origin;
  std::size_t n = origin.size();
  return std::strncmp(uri, origin.data(), n) == 0 && uri[n] == '/';
}

void register_asset_scheme(WebKitWebContext* context) {
  const std::string& scheme = runtime().setup.context.page_scheme;
  // No user data is passed because handle_request reads everything from runtime(), which must
  // therefore hold the set-up and the assets before a page loads.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace desktop::detail
