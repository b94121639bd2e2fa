#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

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
std::string code_of(const Result<std::string, SyncError>& result) {
  return result ? "" : kit::sync_error_code(result.error());
}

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

TEST_F(ApacheWebDav, ConnectionTestAndAnswersAsErrors) {
  EXPECT_EQ(code_of(target_for(server->url(), "s3cret pw").test_connection()), "");
  EXPECT_EQ(code_of(target_for("  " + server->url() + "  ", "s3cret pw").test_connection()), "");
  EXPECT_EQ(code_of(target_for(server->url(), "wrong").test_connection()), "sync_auth_failed");
  EXPECT_EQ(code_of(target_for(server->url(), "wrong").put_new_file("x.png", {1, 2})), "sync_auth_failed");
  EXPECT_EQ(code_of(target_for(server->url() + "missing", "s3cret pw").test_connection()), "sync_not_found");
  // A PUT into a folder that does not exist.
  EXPECT_EQ(code_of(target_for(server->url(), "s3cret pw").put_new_file("nowhere/x.png", {1})),
            "sync_server_error: HTTP 409");
}

// Every name the client would try is taken: the failure is the client's own limit, not an answer of the server.
TEST_F(ApacheWebDav, NoFreeNameLeftIsReportedAsSuch) {
  // Made here, not by the server: a folder of its own, so the suite's other uploads still make theirs.
  const fs::path day = server->root() / "Full" / "day";
  fs::create_directories(day);
  std::ofstream(day / "Shot.png") << "taken";
  for (int n = 1; n < 1000; ++n) std::ofstream(day / ("Shot-" + std::to_string(n) + ".png")) << "taken";
  WebDavTarget target = target_for(server->url(), "s3cret pw");
  std::set<std::string> ensured;
  const Result<std::string, SyncError> put = target.upload_pending(task("Full/day/Shot.png", "new bytes"), ensured);
  ASSERT_FALSE(put);
  EXPECT_EQ(kit::sync_error_code(put.error()), "sync_no_free_name: Full/day/Shot.png and 999 numbered names taken");
  EXPECT_EQ(kit::sync_error_text(put.error()),
            "no free file name on the server: Full/day/Shot.png and 999 numbered names taken");
  EXPECT_FALSE(fs::exists(day / "Shot-1000.png"));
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

// The same behaviours on each real server: apache honours If-None-Match, nginx and rclone ignore it; nginx refuses
// a folder's MKCOL without its trailing "/"; rclone answers 201 to MKCOL of an existing folder.
class RealWebDav : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { server = test_support::start_dav_server(GetParam(), "alice", "s3cret pw"); }
  std::unique_ptr<test_support::DavServer> server;
};

std::string written(const Result<std::string, SyncError>& result) {
  return result ? *result : "error " + kit::sync_error_code(result.error());
}

TEST_P(RealWebDav, UploadMakesFoldersThenPutsAndLists) {
  WebDavTarget target = target_for(server->url(), "s3cret pw");
  EXPECT_EQ(code_of(target.test_connection()), "");
  std::set<std::string> ensured;
  EXPECT_EQ(written(target.upload_pending(task("Varnel/2024-05-01/My Shot #1 ü.png", "one"), ensured)),
            "Varnel/2024-05-01/My Shot #1 ü.png");
  EXPECT_EQ(written(target.upload_pending(task("Varnel/2024-05-01/two.png", "two"), ensured)),
            "Varnel/2024-05-01/two.png");
  EXPECT_EQ(read_text(server->root() / "Varnel" / "2024-05-01" / "My Shot #1 ü.png"), "one");
  EXPECT_EQ(read_text(server->root() / "Varnel" / "2024-05-01" / "two.png"), "two");
  EXPECT_EQ(ensured, (std::set<std::string>{"Varnel/2024-05-01"}));
  // Existing folders count as made, with or without a trailing "/" in the path given.
  EXPECT_EQ(code_of(target.ensure_dir("Varnel//2024-05-01/")), "");
  EXPECT_EQ(code_of(target.ensure_dir("Varnel/2024-05-01")), "");
  for (const char* dir : {"Varnel/2024-05-01", "Varnel/2024-05-01/"}) {
    const auto listing = target.list_dir(dir);
    ASSERT_TRUE(listing) << dir << ": " << kit::sync_error_code(listing.error());
    std::vector<std::string> names = *listing;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"My Shot #1 ü.png", "two.png"})) << dir;
  }
  EXPECT_EQ(code_of(target_for(server->url(), "wrong").test_connection()), "sync_auth_failed");
}

TEST_P(RealWebDav, SameNameNeverReplacesAnotherFile) {
  WebDavTarget target = target_for(server->url(), "s3cret pw");
  std::set<std::string> ensured;
  const fs::path day = server->root() / "V" / "d";
  EXPECT_EQ(written(target.upload_pending(task("V/d/Shot.png", "first"), ensured)), "V/d/Shot.png");
  EXPECT_EQ(written(target.upload_pending(task("V/d/Shot.png", "second"), ensured)), "V/d/Shot-1.png");
  EXPECT_EQ(written(target.upload_pending(task("V/d/Shot.png", "third!"), ensured)), "V/d/Shot-2.png");
  EXPECT_EQ(read_text(day / "Shot.png"), "first");
  EXPECT_EQ(read_text(day / "Shot-1.png"), "second");
  EXPECT_EQ(read_text(day / "Shot-2.png"), "third!");
  // The same bytes again are an earlier attempt of this upload (its answer lost): nothing new is written.
  EXPECT_EQ(written(target.upload_pending(task("V/d/Shot.png", "second"), ensured)), "V/d/Shot-1.png");
  // A file of the same size but other bytes, and a name without an extension.
  EXPECT_EQ(written(target.upload_pending(task("V/d/Shot.png", "firsT"), ensured)), "V/d/Shot-3.png");
  EXPECT_EQ(written(target.upload_pending(task("V/d/notes", "a"), ensured)), "V/d/notes");
  EXPECT_EQ(written(target.upload_pending(task("V/d/notes", "b"), ensured)), "V/d/notes-1");
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(day)) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"Shot.png", "Shot-1.png", "Shot-2.png", "Shot-3.png", "notes", "notes-1"}));
}

TEST_P(RealWebDav, EngineKeepsEveryUploadOfOneNameAndRecordsWhereItWent) {
  TempDir data;
  SyncEngineOptions options;
  auto store = std::make_shared<MemoryCredentialStore>();
  ASSERT_TRUE(store->set("alice", "s3cret pw"));
  options.store = store;
  options.data_dir = data.path();
  const SyncSettings settings = settings_for(server->url());
  options.settings = [settings] { return settings; };
  auto engine = open_sync_engine_with(options);
  for (const char* bytes : {"one", "two", "three"}) {
    ASSERT_TRUE(engine->core().enqueue_upload(
        true, "V/d/Screenshot.png", std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + strlen(bytes))));
    engine->core().ensure_flush_worker();
    ASSERT_TRUE(engine->core().wait_idle(30s));
  }
  const fs::path day = server->root() / "V" / "d";
  EXPECT_EQ(read_text(day / "Screenshot.png"), "one");
  EXPECT_EQ(read_text(day / "Screenshot-1.png"), "two");
  EXPECT_EQ(read_text(day / "Screenshot-2.png"), "three");
  std::vector<std::string> recorded;
  for (const kit::HistoryRecord& record : engine->core().history_snapshot()) {
    EXPECT_EQ(record.status, "success");
    recorded.push_back(record.remote_path);
  }
  EXPECT_EQ(recorded, (std::vector<std::string>{"V/d/Screenshot-2.png", "V/d/Screenshot-1.png", "V/d/Screenshot.png"}));
  EXPECT_EQ(read_text(data.path() / "outbox" / "index.json"), "[]");
}

INSTANTIATE_TEST_SUITE_P(Servers, RealWebDav, ::testing::Values("apache", "nginx", "rclone"),
                         [](const auto& row) { return row.param; });

TEST(ScriptedWebDav, ServerAnswersBecomeErrors) {
  ScriptedDav server;
  EXPECT_EQ(code_of(target_for(server.url("status/403/"), "pw").test_connection()), "sync_auth_failed");
  EXPECT_EQ(code_of(target_for(server.url("status/500/"), "pw").put_new_file("x.png", {1})),
            "sync_server_error: HTTP 500");
  EXPECT_EQ(code_of(target_for(server.url("status/402/"), "pw").put_new_file("x.png", {1})),
            "sync_server_error: HTTP 402");
  std::set<std::string> ensured;
  const auto refused = target_for(server.url("status/409/"), "pw").upload_pending(task("a/b.png", "x"), ensured);
  EXPECT_EQ(refused ? "" : kit::sync_error_code(refused.error()), "sync_server_error: HTTP 409");
  const std::string reset = code_of(target_for(server.url("reset/"), "pw").put_new_file("x.png", {1}));
  EXPECT_EQ(reset.rfind("sync_network: ", 0), 0u) << reset;
}

// A server whose look says "absent" while the name is taken: the refused conditional PUT (412) moves on to the
// next name.
TEST(ScriptedWebDav, RefusedConditionalPutTakesTheNextName) {
  ScriptedDav server;
  WebDavTarget target = target_for(server.url("hide/"), "pw");
  std::set<std::string> ensured;
  EXPECT_EQ(written(target.upload_pending(task("a/s.png", "1"), ensured)), "a/s.png");
  EXPECT_EQ(written(target.upload_pending(task("a/s.png", "2"), ensured)), "a/s-1.png");
  EXPECT_EQ(read_text(server.root() / "a" / "s.png"), "1");
  EXPECT_EQ(read_text(server.root() / "a" / "s-1.png"), "2");
}

// Each kept connection is found dropped at its next request (a server or a box on the way that closed it while it
// idled): the request, its body too, goes again on a new connection, so the upload is not held back to its next
// attempt. A new connection reset before any answer is still an error (ServerAnswersBecomeErrors).
TEST(ScriptedWebDav, RequestOnADroppedKeptConnectionGoesAgainOnANewOne) {
  ScriptedDav server;
  WebDavTarget target = target_for(server.url("stale/"), "pw");
  std::set<std::string> ensured;
  EXPECT_EQ(written(target.upload_pending(task("a/s.png", "1"), ensured)), "a/s.png");
  EXPECT_EQ(written(target.upload_pending(task("a/t.png", "2"), ensured)), "a/t.png");
  EXPECT_EQ(read_text(server.root() / "a" / "s.png"), "1");
  EXPECT_EQ(read_text(server.root() / "a" / "t.png"), "2");
  // The first request came on a new connection; every later one twice, reset on the kept one and then answered.
  std::vector<std::string> lines;
  std::istringstream log(server.requests());
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines.size() % 2, 1u) << server.requests();
  for (std::size_t i = 1; i + 1 < lines.size(); i += 2) EXPECT_EQ(lines[i], lines[i + 1]) << server.requests();
}

TEST(ScriptedWebDav, RedirectIsNotFollowedSoCredentialsStayHome) {
  ScriptedDav server;
  EXPECT_EQ(code_of(target_for(server.url("redirect/"), "pw").put_new_file("x.png", {1})),
            "sync_server_error: HTTP 302");
  EXPECT_EQ(server.requests().find("/landing/"), std::string::npos) << server.requests();
}

TEST(ScriptedWebDav, SlowAnswerEndsAtTheRequestLimit) {
  ScriptedDav server;
  const auto start = std::chrono::steady_clock::now();
  const std::string code = code_of(target_for(server.url("slow/5/"), "pw", 500ms).put_new_file("x.png", {1}));
  EXPECT_EQ(code.rfind("sync_network: ", 0), 0u) << code;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(code_of(target_for(server.url("slow/0.2/"), "pw", 5s).put_new_file("x.png", {1})), "");
}

// The status counts an upload being sent: the worker has taken it out of the queue, but the pane must not say
// "Idle" while it is on its way.
TEST(ScriptedWebDav, StatusShowsAnUploadInProgressAsPending) {
  ScriptedDav server;
  SyncEngineOptions options;
  auto store = std::make_shared<MemoryCredentialStore>();
  ASSERT_TRUE(store->set("alice", "pw"));
  options.store = store;
  const SyncSettings settings = settings_for(server.url("slow/1/"));
  options.settings = [settings] { return settings; };
  auto engine = open_sync_engine_with(options);
  const SyncStateHolder holder{engine};
  ASSERT_TRUE(engine->core().enqueue_upload(true, "a.png", std::make_shared<const std::vector<std::uint8_t>>(1, 7)));
  engine->core().ensure_flush_worker();
  for (int i = 0; i < 200 && engine->core().counts().in_attempt == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(engine->core().counts().queued, 0u);
  ASSERT_EQ(engine->core().counts().in_attempt, 1u);
  EXPECT_EQ(std::get<SyncPhaseSyncing>(sync_status(holder).phase).pending, 1u);
  ASSERT_TRUE(engine->core().wait_idle(30s));
  EXPECT_TRUE(std::holds_alternative<SyncPhaseIdle>(sync_status(holder).phase));
}

TEST(ScriptedWebDav, UnreachableServerIsANetworkError) {
  const int port = test_support::free_port();
  const std::string code =
      code_of(target_for("http://127.0.0.1:" + std::to_string(port) + "/", "pw", 5s).test_connection());
  EXPECT_EQ(code.rfind("sync_network: ", 0), 0u) << code;
}

}  // namespace
}  // namespace varnel
