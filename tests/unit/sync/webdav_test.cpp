#include <gtest/gtest.h>

#include <mutex>

#include "src/sync/credentials.h"
#include "src/sync/sync_app.h"
#include "src/sync/webdav.h"
#include "tests/unit/sync/dav_servers.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kit::SyncError;
using test_support::ApacheDav;
using test_support::read_text;
using test_support::ScriptedDav;
using test_support::TempDir;

std::string code_of(const kit::SyncResult& result) { return result ? "" : kit::sync_error_code(result.error()); }

SyncSettings settings_for(const std::string& url, const std::string& user = "alice") {
  SyncSettings settings;
  settings.enabled = true;
  settings.server_url = url;
  settings.username = user;
  return settings;
}

WebDavTarget target_for(const std::string& url, const std::string& password, std::chrono::milliseconds timeout = 30s) {
  MemoryCredentialStore store;
  (void)store.set("alice", password);
  auto target = build_webdav_target(settings_for(url), store, timeout);
  if (!target) throw std::runtime_error(kit::sync_error_code(target.error()));
  return std::move(*target);
}

kit::PendingUpload task(const std::string& path, std::string_view bytes) {
  return kit::PendingUpload{
      path, std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()), {}, 0, 0};
}

class ApacheWebDav : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new ApacheDav("alice", "s3cret pw"); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static ApacheDav* server;
};
ApacheDav* ApacheWebDav::server = nullptr;

TEST_F(ApacheWebDav, UploadMakesEachFolderOncePerPassThenPuts) {
  WebDavTarget target = target_for(server->url(), "s3cret pw");
  std::set<std::string> ensured;
  ASSERT_EQ(code_of(target.upload_pending(task("Varnel/2024-05-01/My Shot #1.png", "one"), ensured)), "");
  ASSERT_EQ(code_of(target.upload_pending(task("Varnel/2024-05-01/two.png", "two"), ensured)), "");
  EXPECT_EQ(read_text(server->root() / "Varnel" / "2024-05-01" / "My Shot #1.png"), "one");
  EXPECT_EQ(read_text(server->root() / "Varnel" / "2024-05-01" / "two.png"), "two");
  EXPECT_EQ(ensured, (std::set<std::string>{"Varnel/2024-05-01"}));
  // An existing folder answers 405, which counts as made.
  EXPECT_EQ(code_of(target.ensure_dir("Varnel//2024-05-01/")), "");
  const auto listing = target.list_dir("Varnel/2024-05-01");
  ASSERT_TRUE(listing);
  std::vector<std::string> names = *listing;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"My Shot #1.png", "two.png"}));
}

TEST_F(ApacheWebDav, ConnectionTestAndAnswersAsErrors) {
  EXPECT_EQ(code_of(target_for(server->url(), "s3cret pw").test_connection()), "");
  EXPECT_EQ(code_of(target_for("  " + server->url() + "  ", "s3cret pw").test_connection()), "");
  EXPECT_EQ(code_of(target_for(server->url(), "wrong").test_connection()), "sync_auth_failed");
  EXPECT_EQ(code_of(target_for(server->url(), "wrong").put_file("x.png", {1, 2})), "sync_auth_failed");
  EXPECT_EQ(code_of(target_for(server->url() + "missing", "s3cret pw").test_connection()), "sync_not_found");
  // A PUT into a folder that does not exist.
  EXPECT_EQ(code_of(target_for(server->url(), "s3cret pw").put_file("nowhere/x.png", {1})),
            "sync_server_error: HTTP 409");
}

TEST_F(ApacheWebDav, PageCommandsOnAnEngine) {
  TempDir data;
  std::mutex mutex;
  SyncSettings current = settings_for(server->url());
  SyncEngineOptions options;
  auto store = std::make_shared<MemoryCredentialStore>();
  options.store = store;
  options.data_dir = data.path();
  options.settings = [&] {
    const std::lock_guard lock(mutex);
    return current;
  };
  auto engine = open_sync_engine_with(options);
  const SyncStateHolder holder{engine};

  // No password yet: not configured, and the connection test says so.
  EXPECT_TRUE(std::holds_alternative<SyncPhaseNotConfigured>(sync_status(holder).phase));
  EXPECT_EQ(sync_test_connection(holder).error(), "sync_not_configured");
  ASSERT_TRUE(store->set("alice", "s3cret pw"));
  EXPECT_TRUE(sync_test_connection(holder));
  EXPECT_TRUE(std::holds_alternative<SyncPhaseIdle>(sync_status(holder).phase));
  EXPECT_TRUE(sync_status(holder).has_password);

  // Three uploads and an empty server URL: the manual pass puts them all back.
  {
    const std::lock_guard lock(mutex);
    current.server_url.clear();
    current.enabled = false;
  }
  enqueue_image(*engine, "a.png", {1});  // disabled: dropped
  {
    const std::lock_guard lock(mutex);
    current.enabled = true;
  }
  for (const char* name : {"a.png", "b.png", "c.png"})
    engine->core().enqueue_upload(true, "V/d/" + std::string(name),
                                  std::make_shared<const std::vector<std::uint8_t>>(1, 7));
  Result<PassSummary> failed = sync(holder);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->failed, 3u);
  EXPECT_EQ(failed->error, "sync_invalid_url: server url is empty");
  EXPECT_TRUE(std::holds_alternative<SyncPhaseNotConfigured>(sync_status(holder).phase));

  // A corrected URL is read at the next pass.
  {
    const std::lock_guard lock(mutex);
    current.server_url = server->url();
  }
  EXPECT_EQ(std::get<SyncPhaseSyncing>(sync_status(holder).phase).pending, 3u);
  Result<PassSummary> done = sync(holder);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->uploaded, 3u);
  EXPECT_FALSE(done->error);
  EXPECT_TRUE(fs::exists(server->root() / "V" / "d" / "c.png"));
  EXPECT_EQ(sync_history(holder).size(), 3u);
  EXPECT_EQ(sync_status(holder).last, *done);

  {
    const std::lock_guard lock(mutex);
    current.enabled = false;
  }
  EXPECT_EQ(sync(holder).error(), "sync_disabled");
  EXPECT_TRUE(sync_test_connection(holder));  // a disabled sync can still be tested
}

TEST(ScriptedWebDav, ServerAnswersBecomeErrors) {
  ScriptedDav server;
  EXPECT_EQ(code_of(target_for(server.url("status/403/"), "pw").test_connection()), "sync_auth_failed");
  EXPECT_EQ(code_of(target_for(server.url("status/500/"), "pw").put_file("x.png", {1})), "sync_server_error: HTTP 500");
  EXPECT_EQ(code_of(target_for(server.url("status/402/"), "pw").put_file("x.png", {1})), "sync_server_error: HTTP 402");
  std::set<std::string> ensured;
  EXPECT_EQ(code_of(target_for(server.url("status/409/"), "pw").upload_pending(task("a/b.png", "x"), ensured)),
            "sync_server_error: HTTP 409");
  const std::string reset = code_of(target_for(server.url("reset/"), "pw").put_file("x.png", {1}));
  EXPECT_EQ(reset.rfind("sync_network: ", 0), 0u) << reset;
}

TEST(ScriptedWebDav, RedirectIsNotFollowedSoCredentialsStayHome) {
  ScriptedDav server;
  EXPECT_EQ(code_of(target_for(server.url("redirect/"), "pw").put_file("x.png", {1})), "sync_server_error: HTTP 302");
  EXPECT_EQ(server.requests().find("/landing/"), std::string::npos) << server.requests();
}

TEST(ScriptedWebDav, SlowAnswerEndsAtTheRequestLimit) {
  ScriptedDav server;
  const auto start = std::chrono::steady_clock::now();
  const std::string code = code_of(target_for(server.url("slow/5/"), "pw", 500ms).put_file("x.png", {1}));
  EXPECT_EQ(code.rfind("sync_network: ", 0), 0u) << code;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(code_of(target_for(server.url("slow/0.2/"), "pw", 5s).put_file("x.png", {1})), "");
}

TEST(ScriptedWebDav, UnreachableServerIsANetworkError) {
  const int port = test_support::free_port();
  const std::string code =
      code_of(target_for("http://127.0.0.1:" + std::to_string(port) + "/", "pw", 5s).test_connection());
  EXPECT_EQ(code.rfind("sync_network: ", 0), 0u) << code;
}

}  // namespace
}  // namespace varnel
