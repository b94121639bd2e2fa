#include <gtest/gtest.h>

#include <clocale>
#include <stdlib.h>

#include "src/sync/credentials.h"
#include "src/sync/sync_app.h"
#include "src/sync/sync_config.h"
#include "src/sync/sync_services.h"
#include "src/sync/percent_coding.h"
#include "src/sync/webdav.h"

namespace varnel {
namespace {

using kit::SyncError;

struct ErrorRow {
  const char* name;
  SyncError error;
  const char* code;
  const char* text;
};

class SyncErrorTexts : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(SyncErrorTexts, CodeAndHumanText) {
  EXPECT_EQ(kit::sync_error_code(GetParam().error), GetParam().code);
  EXPECT_EQ(kit::sync_error_text(GetParam().error), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, SyncErrorTexts,
    ::testing::Values(ErrorRow{"not_configured", SyncError::not_configured(), "sync_not_configured",
                               "sync not configured (server/username/password missing)"},
                      ErrorRow{"invalid_url", SyncError::invalid_url("server url is empty"),
                               "sync_invalid_url: server url is empty", "invalid server url: server url is empty"},
                      ErrorRow{"auth_failed", SyncError::auth_failed(), "sync_auth_failed",
                               "authentication failed (check username/app password)"},
                      ErrorRow{"not_found", SyncError::not_found(), "sync_not_found", "remote path not found"},
                      ErrorRow{"network", SyncError::network("timed out"), "sync_network: timed out",
                               "network error: timed out"},
                      ErrorRow{"server_error", SyncError::server_error(503), "sync_server_error: HTTP 503",
                               "server error (HTTP 503)"},
                      ErrorRow{"io", SyncError::io("outbox write failed: No space left on device"),
                               "sync_io: outbox write failed: No space left on device",
                               "io error: outbox write failed: No space left on device"}),
    [](const auto& row) { return std::string(row.param.name); });

struct ConfigRow {
  const char* name;
  const char* server_url;
  const char* username;
  const char* code;  // empty: the configuration passes
};

class SyncConfigCheck : public ::testing::TestWithParam<ConfigRow> {};

TEST_P(SyncConfigCheck, FirstFailingRuleDecides) {
  SyncSettings settings;
  settings.enabled = false;  // not looked at
  settings.server_url = GetParam().server_url;
  settings.username = GetParam().username;
  const std::optional<SyncError> error = check_sync_config(settings);
  EXPECT_EQ(error ? kit::sync_error_code(*error) : "", GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SyncConfigCheck,
    ::testing::Values(
        ConfigRow{"passes", "https://dav.example.com/remote.php/dav", "alice", ""},
        ConfigRow{"capital_scheme_passes", "HTTPS://dav.example.com/", "alice", ""},
        ConfigRow{"plain_http_passes", "http://127.0.0.1:8080", "alice", ""},
        ConfigRow{"ipv6_passes", "http://[::1]:8080/dav", "alice", ""},
        ConfigRow{"idn_passes", "https://bücher.example/dav", "alice", ""},
        ConfigRow{"empty_url", "", "alice", "sync_invalid_url: server url is empty"},
        ConfigRow{"empty_url_before_blank_user", "", " \t", "sync_invalid_url: server url is empty"},
        ConfigRow{"blank_url", "   ", "alice", "sync_invalid_url: parse failed: relative URL without a base"},
        ConfigRow{"no_scheme", "dav.example.com/remote.php", "alice",
                  "sync_invalid_url: parse failed: relative URL without a base"},
        ConfigRow{"ftp", "ftp://example.com/", "alice", "sync_invalid_url: scheme must be http/https, got ftp"},
        ConfigRow{"mailto", "mailto:a@example.com", "alice", "sync_invalid_url: scheme must be http/https, got mailto"},
        ConfigRow{"empty_host", "https://", "alice", "sync_invalid_url: parse failed: empty host"},
        ConfigRow{"bad_port", "https://example.com:99999/", "alice",
                  "sync_invalid_url: parse failed: invalid port number"},
        ConfigRow{"letter_port", "https://example.com:8o/", "alice",
                  "sync_invalid_url: parse failed: invalid port number"},
        ConfigRow{"bad_ipv4", "http://256.1.1.1/", "alice", "sync_invalid_url: parse failed: invalid IPv4 address"},
        ConfigRow{"bad_ipv6", "http://[::1/", "alice", "sync_invalid_url: parse failed: invalid IPv6 address"},
        ConfigRow{"bad_domain_char", "http://exa<mple.com/", "alice",
                  "sync_invalid_url: parse failed: invalid domain character"},
        ConfigRow{"user_info", "https://alice:secret@dav.example.com/", "alice",
                  "sync_invalid_url: user name or password in the server url"},
        ConfigRow{"blank_user", "https://dav.example.com/", " \t ", "sync_not_configured"},
        ConfigRow{"unicode_blank_user", "https://dav.example.com/", "\u3000\u00a0", "sync_not_configured"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WebDavUrls, BaseUrlAndPercentEncodedPieces) {
  EXPECT_EQ(webdav_base_url("  https://h.example/dav  "), "https://h.example/dav/");
  EXPECT_EQ(webdav_base_url("https://h.example/dav/"), "https://h.example/dav/");
  const std::string base = "https://h.example/dav/";
  EXPECT_EQ(*join_remote_url(base, "Varnel/2024-05-01/My Shot #1 ü.png"),
            "https://h.example/dav/Varnel/2024-05-01/My%20Shot%20%231%20%C3%BC.png");
  EXPECT_EQ(*join_remote_url(base, ""), base);
  EXPECT_EQ(*join_remote_url(base, "/a"), "https://h.example/dav//a");
  EXPECT_EQ(*join_remote_url(base, "a.b/~c_d-e"), "https://h.example/dav/a.b/~c_d-e");
  for (const char* escaping : {"..", "a/../b", "./a", "a/.", "Varnel/../../etc/passwd"}) {
    const auto joined = join_remote_url(base, escaping);
    ASSERT_FALSE(joined) << escaping;
    EXPECT_EQ(joined.error().kind, SyncError::Kind::InvalidUrl);
  }
}

// Every byte but the 66 unreserved ASCII characters is escaped, whatever the locale says is a letter (in a
// Latin-1 locale the C library calls 0xE9 alphanumeric).
TEST(WebDavUrls, EveryByteOutsideAsciiUnreservedIsEscapedInAnyLocale) {
  auto check_all_bytes = [] {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
      const char c = static_cast<char>(byte);
      const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                              (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
      const std::string expected = unreserved ? std::string(1, c) : std::string{'%', kHex[byte >> 4], kHex[byte & 15]};
      EXPECT_EQ(percent_encode(std::string(1, c)), expected) << "byte " << byte;
      EXPECT_EQ(percent_decode(percent_encode(std::string(1, c))), std::string(1, c)) << "byte " << byte;
    }
  };
  check_all_bytes();
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  for (const char* name : {"en_US.ISO-8859-1", "de_DE.ISO-8859-1", "fr_FR.ISO-8859-1", "en_US", "de_DE"}) {
    if (std::setlocale(LC_CTYPE, name) == nullptr) continue;
    check_all_bytes();
    break;
  }
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(WebDavStatus, Classification) {
  struct Row {
    long status;
    bool mkcol;
    std::string code;
  };
  for (const Row& row : std::vector<Row>{{200, false, ""},
                                         {207, false, ""},
                                         {201, true, ""},
                                         {405, true, ""},
                                         {401, false, "sync_auth_failed"},
                                         {403, true, "sync_auth_failed"},
                                         {404, false, "sync_not_found"},
                                         {405, false, "sync_server_error: HTTP 405"},
                                         {402, false, "sync_server_error: HTTP 402"},
                                         {302, false, "sync_server_error: HTTP 302"},
                                         {409, true, "sync_server_error: HTTP 409"},
                                         {503, false, "sync_server_error: HTTP 503"}}) {
    const kit::SyncResult result = classify_status(row.status, row.mkcol);
    EXPECT_EQ(result ? "" : kit::sync_error_code(result.error()), row.code) << row.status;
  }
}

TEST(WebDavListing, FileNamesOnly) {
  const std::string xml = R"(<?xml version="1.0"?>
<D:multistatus xmlns:D="DAV:">
 <D:response><D:href>/dav/Varnel/</D:href></D:response>
 <D:response><D:href>/dav/Varnel/2024-05-01/</D:href></D:response>
 <D:response><D:href>/dav/Varnel/Shot%201.png</D:href></D:response>
 <D:response><x:href xmlns:x="urn:other">/dav/Varnel/b%C3%BC.png</x:href></D:response>
 <D:response><D:href>/dav/Varnel/bad%FF.png</D:href></D:response>
</D:multistatus>)";
  EXPECT_EQ(parse_listing(xml), (std::vector<std::string>{"Shot 1.png", "bü.png", "bad%FF.png"}));
  EXPECT_TRUE(parse_listing("this is not xml <").empty());
}

class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name : {"SYNC_MEMORY_PASSWORD", "SYNC_USERNAME", "SYNC_KEYRING_SERVICE"}) {
      if (const char* old = ::getenv(name)) m_saved.emplace_back(name, old);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    for (const char* name : {"SYNC_MEMORY_PASSWORD", "SYNC_USERNAME", "SYNC_KEYRING_SERVICE"}) {
      ::unsetenv(name);
    }
    for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST(CredentialStores, FollowTheEnvironment) {
  {
    ScopedEnv env{};
    auto store = memory_credential_store();
    ASSERT_TRUE(dynamic_cast<MemoryCredentialStore*>(store.get()));
    EXPECT_EQ(*store->get("e2e"), std::nullopt);
  }
  {
    ScopedEnv env{{"SYNC_MEMORY_PASSWORD", "  pw"}, {"SYNC_USERNAME", ""}};
    auto store = memory_credential_store();
    EXPECT_EQ(*store->get("e2e"), std::optional<std::string>("  pw"));
    ASSERT_TRUE(store->set("e2e", "second"));
    EXPECT_EQ(*store->get("e2e"), std::optional<std::string>("second"));
    ASSERT_TRUE(store->remove("e2e"));
    ASSERT_TRUE(store->remove("e2e"));
    EXPECT_EQ(*store->get("e2e"), std::nullopt);
  }
  {
    ScopedEnv env{{"SYNC_MEMORY_PASSWORD", "pw"}, {"SYNC_USERNAME", "bob"}};
    EXPECT_EQ(*memory_credential_store()->get("bob"), std::optional<std::string>("pw"));
  }
  {
    ScopedEnv env{{"SYNC_KEYRING_SERVICE", ""}};
    auto store = keyring_credential_store();
    auto* keyring = dynamic_cast<SecretServiceCredentialStore*>(store.get());
    ASSERT_TRUE(keyring);
    EXPECT_EQ(keyring->service(), "orvest.webdav");
  }
  ScopedEnv env{{"SYNC_KEYRING_SERVICE", "custom.service"}};
  EXPECT_EQ(dynamic_cast<SecretServiceCredentialStore&>(*keyring_credential_store()).service(), "custom.service");
}

TEST(SyncSetPassword, WritesTheEnginesOwnStore) {
  ScopedEnv env{};
  SyncSettings settings;
  settings.username = "  ";
  SyncEngineOptions options;
  options.store = memory_credential_store();
  options.settings = [&settings] { return settings; };
  auto engine = open_sync_engine_with(options);
  EXPECT_EQ(set_password(*engine, "pw").error(), "sync_username_missing");
  settings.username = "alice ";
  ASSERT_TRUE(set_password(*engine, " pw "));
  EXPECT_EQ(*engine->credentials().get("alice "), std::optional<std::string>(" pw "));  // both taken as typed
  ASSERT_TRUE(set_password(*engine, ""));
  EXPECT_EQ(*engine->credentials().get("alice "), std::nullopt);
}

}  // namespace
}  // namespace varnel
