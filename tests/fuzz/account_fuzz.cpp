// The account snapshot another program writes (its session read by native code, and the account view made of
// it), and the account-callback URL among the launch arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/account/account_services.h"
#include "src/account/account_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)varnel::account::parse_session_view(text);
  const auto view = varnel::account::account_view(text, 1'700'000'000);
  (void)view.dump();
  (void)varnel::account::account_view(text, static_cast<std::int64_t>(size) * -1'000'000'000'000LL);

  // Launch arguments: the input split at NUL bytes.
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  (void)varnel::find_auth_callback_url(args);
  return 0;
}
