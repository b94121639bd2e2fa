#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/sync_engine.h"
#include "kit/sync_outbox.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/kit/sync_test_support.h"

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;
using test_support::bytes_of;
using test_support::FakeSyncClock;
using test_support::read_text;
using test_support::ScriptedBackend;
using test_support::TempDir;
using test_support::write_text;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

struct Opened {
  std::shared_ptr<FakeSyncClock> clock = std::make_shared<FakeSyncClock>();
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(clock);
  std::shared_ptr<SyncEngine> engine;
  explicit Opened(const fs::path& dir) { engine = SyncEngine::open({dir, backend, clock}); }
};

TEST(SyncOutbox, BlobNameIsTheDigestPrefixOfTheRemotePath) {
  EXPECT_EQ(outbox_blob_name("Varnel/2024-05-01/Shot.png"), "2424f19fea6e282d9f3579ef.bin");
  EXPECT_EQ(outbox_blob_name("varnel/2024-05-01/Shot.png"), "7fc61334dd7d68f28cea6186.bin");
  EXPECT_TRUE(is_outbox_blob_name("2424f19fea6e282d9f3579ef.bin"));
  for (const char* crafted : {"../../etc/passwd", "2424F19FEA6E282D9F3579EF.bin", "2424f19fea6e282d9f3579ef.txt",
                              "2424f19fea6e282d9f3579e.bin", "/2424f19fea6e282d9f3579e.bin", ""}) {
    EXPECT_FALSE(is_outbox_blob_name(crafted)) << crafted;
  }
}

TEST(SyncOutbox, FirstStartMakesPrivateFoldersAndAnEmptyIndex) {
  TempDir tmp;
  const fs::path data = tmp.path() / "sync";
  Opened opened(data);
  EXPECT_EQ(read_text(data / "outbox" / "index.json"), "[]");
  EXPECT_TRUE(fs::is_directory(data / "outbox" / "blobs"));
  EXPECT_FALSE(fs::exists(data / "sync-history.json"));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "outbox"), 0700u);
  EXPECT_EQ(mode_of(data / "outbox" / "blobs"), 0700u);
  EXPECT_EQ(mode_of(data / "outbox" / "index.json"), 0600u);
}

TEST(SyncOutbox, EnqueueWritesTheBlobAndTheExactIndex) {
  TempDir tmp;
  Opened opened(tmp.path());
  ASSERT_TRUE(opened.engine->enqueue_upload(true, "Varnel/2024-05-01/Shot.png", bytes_of("old")));
  ASSERT_TRUE(opened.engine->enqueue_upload(true, "a/b.png", bytes_of("xy")));
  ASSERT_TRUE(opened.engine->enqueue_upload(true, "Varnel/2024-05-01/Shot.png", bytes_of("newer")));
  // The same path again: one entry, moved to the end, attempts 0, and one blob with the newer bytes.
  EXPECT_EQ(read_text(tmp.path() / "outbox" / "index.json"),
            "[\n"
            "  {\n"
            "    \"remotePath\": \"a/b.png\",\n"
            "    \"blob\": \"88f7ec7982e1b5db2318b08d.bin\",\n"
            "    \"bytes\": 2,\n"
            "    \"attempts\": 0\n"
            "  },\n"
            "  {\n"
            "    \"remotePath\": \"Varnel/2024-05-01/Shot.png\",\n"
            "    \"blob\": \"2424f19fea6e282d9f3579ef.bin\",\n"
            "    \"bytes\": 5,\n"
            "    \"attempts\": 0\n"
            "  }\n"
            "]");
  const fs::path blob = tmp.path() / "outbox" / "blobs" / "2424f19fea6e282d9f3579ef.bin";
  EXPECT_EQ(read_text(blob), "newer");
  EXPECT_EQ(mode_of(blob), 0600u);
  EXPECT_EQ(opened.engine->counts().queued, 2u);
}

TEST(SyncOutbox, DisabledEnqueueWritesNothing) {
  TempDir tmp;
  Opened opened(tmp.path());
  EXPECT_FALSE(opened.engine->enqueue_upload(false, "a/b.png", bytes_of("xy")));
  EXPECT_EQ(read_text(tmp.path() / "outbox" / "index.json"), "[]");
  EXPECT_TRUE(fs::is_empty(tmp.path() / "outbox" / "blobs"));
  EXPECT_EQ(opened.engine->counts().queued, 0u);
}

TEST(SyncOutbox, RestartResumesReadableEntriesInOrder) {
  TempDir tmp;
  {
    Opened first(tmp.path());
    for (const char* path : {"d/1.png", "d/2.png", "d/3.png"}) first.engine->enqueue_upload(true, path, bytes_of(path));
  }
  fs::remove(tmp.path() / "outbox" / "blobs" / outbox_blob_name("d/2.png"));
  Opened second(tmp.path());
  const std::vector<OutboxEntry> entries = second.engine->outbox_snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].remote_path, "d/1.png");
  EXPECT_EQ(entries[1].remote_path, "d/3.png");
  EXPECT_EQ(second.engine->counts().queued, 2u);
  EXPECT_EQ(parse_outbox_index(read_text(tmp.path() / "outbox" / "index.json"))->size(), 2u);
}

struct DamagedIndex {
  const char* name;
  const char* text;
};

class SyncOutboxDamaged : public ::testing::TestWithParam<DamagedIndex> {};

TEST_P(SyncOutboxDamaged, IsKeptAsideNotOverwritten) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "outbox" / "blobs");
  write_text(tmp.path() / "outbox" / "index.json", GetParam().text);
  Opened opened(tmp.path());
  EXPECT_EQ(read_text(tmp.path() / "outbox" / "index.json.bad"), GetParam().text);
  EXPECT_EQ(read_text(tmp.path() / "outbox" / "index.json"), "[]");
  EXPECT_EQ(opened.engine->counts().queued, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SyncOutboxDamaged,
    ::testing::Values(DamagedIndex{"object", R"({"remotePath":"a"})"},
                      DamagedIndex{"truncated", R"([{"remotePath":"a","blob":"88f7ec7982e1b5db2318b08d.bin",)"},
                      DamagedIndex{"missing_key", R"([{"remotePath":"a","blob":"x.bin","bytes":1}])"},
                      DamagedIndex{"negative", R"([{"remotePath":"a","blob":"x.bin","bytes":-1,"attempts":0}])"},
                      DamagedIndex{"attempts_over_u32",
                                   R"([{"remotePath":"a","blob":"x.bin","bytes":1,"attempts":4294967296}])"},
                      DamagedIndex{"trailing_text", R"([] x)"}),
    [](const auto& row) { return std::string(row.param.name); });

// Garbage after a NUL byte is garbage as after a space: the index is kept aside, a history reads as empty.
TEST(SyncOutbox, NulByteAfterTheDocumentIsDamage) {
  using namespace std::string_literals;
  TempDir tmp;
  fs::create_directories(tmp.path() / "outbox" / "blobs");
  const std::string index = "[]\0[{\"remotePath\":\"x\"}]"s;
  write_text(tmp.path() / "outbox" / "index.json", index);
  Opened opened(tmp.path());
  EXPECT_EQ(read_text(tmp.path() / "outbox" / "index.json.bad"), index);
  EXPECT_EQ(read_text(tmp.path() / "outbox" / "index.json"), "[]");
  EXPECT_FALSE(parse_outbox_index("[]\0x"s));
  const std::string record = R"([{"remotePath":"a","bytes":1,"status":"success","attempts":1,"finalOutcome":true,)"
                             R"("finishedAt":"t"}])";
  EXPECT_EQ(parse_history(record).size(), 1u);
  EXPECT_TRUE(parse_history(record + "\0garbage"s).empty());
}

TEST(SyncOutbox, CraftedBlobNameIsIgnored) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "outbox" / "blobs");
  write_text(tmp.path() / "secret.txt", "not for upload");
  write_text(tmp.path() / "outbox" / "blobs" / outbox_blob_name("ok.png"), "fine");
  write_text(tmp.path() / "outbox" / "index.json",
             R"([{"remotePath":"steal.txt","blob":"../../secret.txt","bytes":14,"attempts":0},)"
             R"({"remotePath":"ok.png","blob":")" +
                 outbox_blob_name("ok.png") + R"(","bytes":4,"attempts":2}])");
  Opened opened(tmp.path());
  const std::vector<OutboxEntry> entries = opened.engine->outbox_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].remote_path, "ok.png");
  EXPECT_EQ(entries[0].attempts, 2u);  // kept in the file; the resumed task starts at 0
  EXPECT_FALSE(opened.engine->load_outbox_upload("steal.txt"));
  EXPECT_EQ(opened.engine->counts().failed_pending, 0u);
}

TEST(SyncOutboxLock, SecondEngineOnOneFolderSendsNothingItself) {
  TempDir tmp;
  Opened first(tmp.path());
  ASSERT_FALSE(first.engine->locked_out());
  ASSERT_TRUE(first.engine->enqueue_upload(true, "d/1.png", bytes_of("one")));

  // What a locked-out engine is given goes to the holder (tests in sync_handoff_test.cpp).
  Opened second(tmp.path());
  EXPECT_TRUE(second.engine->locked_out());
  EXPECT_FALSE(second.engine->has_outbox());
  second.engine->ensure_flush_worker();
  const std::optional<PassSummary> pass = second.engine->run_pass_now();
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->error, "sync_io: outbox in use by another process");
  EXPECT_TRUE(second.engine->wait_idle(std::chrono::seconds(5)));
  EXPECT_TRUE(second.backend->attempts().empty());
  EXPECT_EQ(second.engine->counts().queued, 0u);
  // The first engine's outbox is untouched: its upload is still the only one.
  ASSERT_EQ(parse_outbox_index(read_text(tmp.path() / "outbox" / "index.json"))->size(), 1u);
  EXPECT_EQ(first.engine->counts().queued, 1u);

  // Another process is refused the same way.
  EXPECT_EQ(test_support::run_test_in_fresh_process("SyncOutboxLock.AnotherProcessIsLockedOut", tmp.path()), 0);

  // Once the first engine is gone the folder is free again, and its upload resumes.
  first.engine.reset();
  Opened third(tmp.path());
  EXPECT_FALSE(third.engine->locked_out());
  EXPECT_EQ(third.engine->counts().queued, 1u);
}

// The other process of the test above: exits 0 when an engine on the folder it is handed is locked out.
TEST(SyncOutboxLock, AnotherProcessIsLockedOut) {
  const char* folder = test_support::fresh_process_argument();
  if (folder == nullptr) GTEST_SKIP() << "runs as another test's process";
  auto engine = SyncEngine::open({folder, nullptr, nullptr});
  ::_exit(engine->locked_out() ? 0 : 1);
}

TEST(SyncOutboxCleanUp, InterruptedWritesAndUnnamedBlobsGoAtStart) {
  TempDir tmp;
  const fs::path blobs = tmp.path() / "outbox" / "blobs";
  {
    Opened first(tmp.path());
    first.engine->enqueue_upload(true, "d/kept.png", bytes_of("kept"));
  }
  const std::string kept = outbox_blob_name("d/kept.png");
  const std::string orphan = outbox_blob_name("d/never-indexed.png");
  write_text(blobs / orphan, "bytes no entry names");
  write_text(blobs / (kept + ".tmpAb3xYz"), "half a blob");
  write_text(blobs / "notes.txt", "not ours");
  write_text(tmp.path() / "outbox" / "index.json.tmp.Q1w2e3", "[");
  write_text(tmp.path() / "sync-history.json.tmp.Z9x8c7", "[");

  // While another engine holds the folder nothing is touched.
  {
    Opened holder(tmp.path());
    Opened refused(tmp.path());
    ASSERT_TRUE(refused.engine->locked_out());
    write_text(blobs / (kept + ".tmpLate01"), "staged by the holder");
    Opened again(tmp.path());
    EXPECT_TRUE(fs::exists(blobs / (kept + ".tmpLate01")));
  }
  fs::remove(blobs / (kept + ".tmpLate01"));
  write_text(blobs / (kept + ".tmpAb3xYz"), "half a blob");
  write_text(blobs / orphan, "bytes no entry names");
  write_text(tmp.path() / "outbox" / "index.json.tmp.Q1w2e3", "[");
  write_text(tmp.path() / "sync-history.json.tmp.Z9x8c7", "[");

  Opened opened(tmp.path());
  EXPECT_EQ(test_support::names_in(blobs), (std::vector<std::string>{kept, "notes.txt"}));
  EXPECT_EQ(read_text(blobs / kept), "kept");
  EXPECT_FALSE(fs::exists(tmp.path() / "outbox" / "index.json.tmp.Q1w2e3"));
  EXPECT_FALSE(fs::exists(tmp.path() / "sync-history.json.tmp.Z9x8c7"));
  EXPECT_EQ(opened.engine->counts().queued, 1u);
}

// Beside an index that cannot be read the blobs are the only copy of its uploads: they are kept aside with it, where
// no later start takes them for orphans, and the engine tells what lies there. A crash on a file system that
// zero-fills a file it had not flushed leaves such an index: three queued uploads and an index of NUL bytes.
TEST(SyncOutboxCleanUp, BlobsBesideADamagedIndexAreKeptAsideForGood) {
  TempDir tmp;
  const fs::path outbox = tmp.path() / "outbox";
  const std::vector<std::string> paths{"d/a.png", "d/b.png", "d/c.png"};
  {
    Opened first(tmp.path());
    for (const std::string& path : paths) first.engine->enqueue_upload(true, path, bytes_of(path));
  }
  write_text(outbox / "blobs" / (outbox_blob_name("d/a.png") + ".tmpAb3xYz"), "half");
  write_text(outbox / "index.json", std::string(512, '\0'));
  for (int start = 0; start < 2; ++start) {
    Opened opened(tmp.path());
    EXPECT_EQ(opened.engine->counts().queued, 0u);
    EXPECT_TRUE(fs::is_empty(outbox / "blobs"));
    EXPECT_EQ(read_text(outbox / "index.json.bad"), std::string(512, '\0'));
    for (const std::string& path : paths) {
      EXPECT_EQ(read_text(outbox / (outbox_blob_name(path) + ".bad")), path) << "start " << start;
    }
    const SyncEngine::SetAside aside = opened.engine->set_aside();
    EXPECT_EQ(aside.blobs, 3u);
    EXPECT_TRUE(aside.index);
    EXPECT_EQ(aside.folder, outbox);
    EXPECT_EQ(read_text(outbox / "index.json"), "[]");
  }
  // A second damaged index does not replace the first one kept.
  write_text(outbox / "index.json", "[{");
  Opened again(tmp.path());
  EXPECT_EQ(read_text(outbox / "index.json.bad"), std::string(512, '\0'));
  EXPECT_EQ(read_text(outbox / "index.json.bad.1"), "[{");
}

// Root reads any file whatever its mode bits; with these capabilities out of this thread's effective set it meets
// them as a user does. No-op for a user.
class FileAccessAsAUser {
 public:
  FileAccessAsAUser() {
    if (::geteuid() != 0) return;
    m_header.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
  }
  ~FileAccessAsAUser() {
    if (m_dropped) ::syscall(SYS_capset, &m_header, m_saved);
  }
  FileAccessAsAUser(const FileAccessAsAUser&) = delete;
  FileAccessAsAUser& operator=(const FileAccessAsAUser&) = delete;

 private:
  __user_cap_header_struct m_header{};
  __user_cap_data_struct m_saved[2]{};
  bool m_dropped = false;
};

// A blob the system refuses for a moment at start (here its permission bits; in life a wrong owner after a restore,
// EIO, no free descriptor) is no reason to drop its upload: it is queued as any other, its attempt fails and is
// retried, and once the blob can be read it is sent. Nothing is set aside.
TEST(SyncOutboxStart, BlobRefusedForNowIsQueuedAndSentOnceReadable) {
  TempDir tmp;
  {
    Opened first(tmp.path());
    for (const char* path : {"d/locked.png", "d/ok.png"}) first.engine->enqueue_upload(true, path, bytes_of(path));
  }
  const fs::path locked = tmp.path() / "outbox" / "blobs" / outbox_blob_name("d/locked.png");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const FileAccessAsAUser as_user;
  ASSERT_LT(::open(locked.c_str(), O_RDONLY | O_CLOEXEC), 0) << "the blob is still readable: the test cannot refuse it";

  Opened opened(tmp.path());
  EXPECT_EQ(opened.engine->counts().queued, 2u);
  EXPECT_EQ(opened.engine->outbox_snapshot().size(), 2u);
  EXPECT_EQ(opened.engine->set_aside().blobs, 0u);
  EXPECT_FALSE(opened.engine->set_aside().index);

  const std::optional<PassSummary> first = opened.engine->run_pass_now();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->uploaded, 1u);
  EXPECT_EQ(first->failed, 0u);
  EXPECT_EQ(opened.engine->counts().failed_pending, 1u);
  EXPECT_TRUE(fs::exists(locked));

  ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
  const std::optional<PassSummary> second = opened.engine->run_pass_now();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->uploaded, 1u);
  EXPECT_TRUE(opened.engine->outbox_snapshot().empty());
  std::vector<std::string> sent;
  for (const auto& attempt : opened.backend->attempts()) sent.push_back(attempt.path + "=" + attempt.bytes);
  EXPECT_EQ(sent, (std::vector<std::string>{"d/ok.png=d/ok.png", "d/locked.png=d/locked.png"}));
}

// A blob that is permanently wrong at start (here: over the cap; a folder or a FIFO in its place) drops its entry,
// but the blob is the user's only copy: it is kept aside beside the index, never taken for an orphan, at this start
// or a later one.
TEST(SyncOutboxCleanUp, BlobOfAnEntryDroppedAtStartIsKeptAside) {
  TempDir tmp;
  const fs::path outbox = tmp.path() / "outbox";
  {
    Opened first(tmp.path());
    for (const char* path : {"d/big.png", "d/ok.png"}) first.engine->enqueue_upload(true, path, bytes_of(path));
  }
  const std::string big = outbox_blob_name("d/big.png");
  fs::resize_file(outbox / "blobs" / big, kMaxBlobBytes + 1);  // sparse: takes no space
  {
    Opened opened(tmp.path());
    const std::vector<OutboxEntry> entries = opened.engine->outbox_snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].remote_path, "d/ok.png");
    EXPECT_EQ(fs::file_size(outbox / (big + ".bad")), kMaxBlobBytes + 1);
    EXPECT_EQ(test_support::names_in(outbox / "blobs"), (std::vector<std::string>{outbox_blob_name("d/ok.png")}));
    EXPECT_EQ(opened.engine->set_aside().blobs, 1u);
    EXPECT_FALSE(opened.engine->set_aside().index);
  }
  // Dropped again with the same name taken: kept under the next free name, the earlier one untouched.
  write_text(outbox / "blobs" / big, "");
  fs::resize_file(outbox / "blobs" / big, kMaxBlobBytes + 2);
  write_text(outbox / "index.json", outbox_index_json({OutboxEntry{"d/big.png", big, 1, 0}}));
  Opened again(tmp.path());
  EXPECT_TRUE(again.engine->outbox_snapshot().empty());
  EXPECT_EQ(fs::file_size(outbox / (big + ".bad")), kMaxBlobBytes + 1);
  EXPECT_EQ(fs::file_size(outbox / (big + ".bad.1")), kMaxBlobBytes + 2);
  EXPECT_TRUE(fs::is_empty(outbox / "blobs"));
  EXPECT_EQ(again.engine->set_aside().blobs, 2u);
}

// Files someone replaced with a FIFO, a device or something huge are refused at once instead of blocking the
// start or filling memory.
TEST(SyncOutboxFiles, OnlyRegularFilesUnderTheCapAreRead) {
  TempDir tmp;
  const fs::path fifo = tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = tmp.path() / "huge";
  write_text(huge, "");
  fs::resize_file(huge, kMaxListFileBytes + 1);
  write_text(tmp.path() / "small", "[]");
  fs::create_symlink("/dev/zero", tmp.path() / "zero");
  fs::create_symlink(tmp.path() / "small", tmp.path() / "link");

  EXPECT_FALSE(read_whole_file(fifo));
  EXPECT_FALSE(read_whole_file(huge));
  EXPECT_FALSE(read_whole_file(tmp.path() / "zero"));
  EXPECT_FALSE(read_whole_file(tmp.path()));
  EXPECT_EQ(read_whole_file(tmp.path() / "small"), "[]");
  EXPECT_EQ(read_whole_file(tmp.path() / "link"), "[]");
  EXPECT_FALSE(read_whole_file(tmp.path() / "small", 1));

  // As the outbox's own files: a FIFO index is kept aside, a FIFO history reads as empty, a FIFO blob drops its
  // entry; the start does not block.
  TempDir data;
  const fs::path blobs = data.path() / "outbox" / "blobs";
  fs::create_directories(blobs);
  ASSERT_EQ(::mkfifo((data.path() / "sync-history.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((blobs / outbox_blob_name("d/a.png")).c_str(), 0600), 0);
  write_text(blobs / outbox_blob_name("d/b.png"), "b");
  write_text(data.path() / "outbox" / "index.json",
             R"([{"remotePath":"d/a.png","blob":")" + outbox_blob_name("d/a.png") +
                 R"(","bytes":1,"attempts":0},{"remotePath":"d/b.png","blob":")" + outbox_blob_name("d/b.png") +
                 R"(","bytes":1,"attempts":0}])");
  {
    Opened opened(data.path());
    EXPECT_EQ(opened.engine->counts().queued, 1u);
    EXPECT_TRUE(opened.engine->history_snapshot().empty());
  }
  fs::rename(data.path() / "outbox" / "index.json", data.path() / "index.keep");
  ASSERT_EQ(::mkfifo((data.path() / "outbox" / "index.json").c_str(), 0600), 0);
  Opened fifo_index(data.path());
  EXPECT_EQ(fifo_index.engine->counts().queued, 0u);
  EXPECT_EQ(fs::status(data.path() / "outbox" / "index.json.bad").type(), fs::file_type::fifo);
  EXPECT_EQ(read_text(data.path() / "outbox" / "index.json"), "[]");
}

TEST(SyncHistoryFile, ExactJsonAndBadRecordsSkipped) {
  const std::vector<HistoryRecord> records{
      {"V/2024-05-01/b.png", 10, "failed", "sync_auth_failed", 5, true, "2024-05-01 10:00:02"},
      {"V/2024-05-01/a.png", 3, "success", std::nullopt, 1, true, "2024-05-01 10:00:01"}};
  const std::string text = history_json(records);
  EXPECT_EQ(text,
            "[\n"
            "  {\n"
            "    \"remotePath\": \"V/2024-05-01/b.png\",\n"
            "    \"bytes\": 10,\n"
            "    \"status\": \"failed\",\n"
            "    \"error\": \"sync_auth_failed\",\n"
            "    \"attempts\": 5,\n"
            "    \"finalOutcome\": true,\n"
            "    \"finishedAt\": \"2024-05-01 10:00:02\"\n"
            "  },\n"
            "  {\n"
            "    \"remotePath\": \"V/2024-05-01/a.png\",\n"
            "    \"bytes\": 3,\n"
            "    \"status\": \"success\",\n"
            "    \"attempts\": 1,\n"
            "    \"finalOutcome\": true,\n"
            "    \"finishedAt\": \"2024-05-01 10:00:01\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(parse_history(text), records);
  // One record without finalOutcome and one with a wrong type: both skipped, the others kept in order.
  const std::string damaged =
      R"([{"remotePath":"x","bytes":1,"status":"success","attempts":1,"finishedAt":"t"},)"
      R"({"remotePath":"y","bytes":"1","status":"success","attempts":1,"finalOutcome":true,"finishedAt":"t"},)" +
      text.substr(1);
  EXPECT_EQ(parse_history(damaged), records);
  EXPECT_TRUE(parse_history("{}").empty());
  EXPECT_TRUE(parse_history("[1,").empty());
}

TEST(SyncHistoryFile, KeepsTheNewest500) {
  TempDir tmp;
  SyncHistory history(tmp.path() / "sync-history.json", {});
  for (int i = 0; i < 501; ++i) {
    history.push(HistoryRecord{"p" + std::to_string(i), 1, "success", std::nullopt, 1, true, "t"});
  }
  const std::vector<HistoryRecord> kept = parse_history(read_text(tmp.path() / "sync-history.json"));
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().remote_path, "p500");
  EXPECT_EQ(kept.back().remote_path, "p1");
  EXPECT_EQ(mode_of(tmp.path() / "sync-history.json"), 0600u);
}

}  // namespace
}  // namespace varnel::kit
