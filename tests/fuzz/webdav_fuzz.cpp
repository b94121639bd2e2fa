// What a WebDAV server sends back that our code reads (libcurl reads the status line and headers; we classify
// the status): PROPFIND listings, the status code, and the server URL and remote paths the user typed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kit/utf8.h"
#include "src/sync/percent_coding.h"
#include "src/sync/sync_config.h"
#include "src/sync/webdav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : varnel::parse_listing(text)) {
    if (name.empty() || name.find('/') != std::string::npos) std::abort();
  }
  long status = 0;
  std::memcpy(&status, data, size < sizeof status ? size : sizeof status);
  (void)varnel::classify_status(status, (size & 1) != 0);
  (void)varnel::classify_status(status % 1000, (size & 1) != 0);

  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::string base = varnel::webdav_base_url(text.substr(0, cut));
  if (base.empty() || base.back() != '/') std::abort();
  if (auto joined = varnel::join_remote_url(base, text.substr(cut))) {
    if (joined->compare(0, base.size(), base) != 0) std::abort();
  }
  (void)varnel::parse_server_url(text);
  (void)varnel::trim_text(text);
  (void)varnel::percent_decode(text);
  if (varnel::percent_decode(varnel::percent_encode(text)) != text) std::abort();
  return 0;
}
