#include <gtest/gtest.h>

#include <future>

#include "kit/sync_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/kit/sync_test_support.h"

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::bytes_of;
using test_support::FakeSyncClock;
using test_support::read_text;
using test_support::ScriptedBackend;
using test_support::TempDir;
using test_support::write_text;

SyncResult failure(SyncError error = SyncError::network("connection refused")) { return Unexpected(std::move(error)); }

struct Rig {
  TempDir tmp;
  std::shared_ptr<FakeSyncClock> clock = std::make_shared<FakeSyncClock>();
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(clock);
  std::shared_ptr<SyncEngine> engine = SyncEngine::open({tmp.path(), backend, clock});

  std::vector<std::string> uploaded_bytes() const {
    std::vector<std::string> out;
    for (const auto& attempt : backend->attempts()) out.push_back(attempt.bytes);
    return out;
  }
};

TEST(SyncRetrySchedule, DelaysThenGivesUpAtTheFifthFailure) {
  EXPECT_EQ(retry_delay(1), 1s);
  EXPECT_EQ(retry_delay(2), 5s);
  EXPECT_EQ(retry_delay(3), 30s);
  EXPECT_EQ(retry_delay(4), 120s);
  EXPECT_EQ(retry_delay(5), std::nullopt);
}

TEST(SyncEngineWorker, FourFailuresThenSuccessWaitTheScheduleOnTheFakeClock) {
  Rig rig;
  rig.backend->script("V/a.png", {failure(), failure(), failure(), failure()});
  ASSERT_TRUE(rig.engine->enqueue_upload(true, "V/a.png", bytes_of("png")));
  rig.engine->ensure_flush_worker();
  ASSERT_TRUE(rig.engine->wait_idle(10s));

  const auto attempts = rig.backend->attempts();
  ASSERT_EQ(attempts.size(), 5u);
  const std::chrono::seconds expected[] = {1s, 5s, 30s, 120s};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto gap = attempts[i + 1].at - attempts[i].at;
    EXPECT_GE(gap, expected[i]) << "retry " << i + 1;
    EXPECT_LE(gap, expected[i] + 1s) << "retry " << i + 1;  // the worker wakes every 500 ms
  }
  const auto history = rig.engine->history_snapshot();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, "success");
  EXPECT_EQ(history[0].attempts, 5u);
  EXPECT_TRUE(rig.engine->outbox_snapshot().empty());
  EXPECT_TRUE(fs::is_empty(rig.tmp.path() / "outbox" / "blobs"));
  EXPECT_EQ(rig.engine->last_summary()->uploaded, 1u);
}

TEST(SyncEngineWorker, FifthFailureIsDeadLetteredAndStaysInTheOutbox) {
  Rig rig;
  rig.backend->script("V/a.png", {failure(), failure(), failure(), failure(), failure(SyncError::auth_failed())});
  ASSERT_TRUE(rig.engine->enqueue_upload(true, "V/a.png", bytes_of("png")));
  rig.engine->ensure_flush_worker();
  ASSERT_TRUE(rig.engine->wait_idle(10s));

  const auto history = rig.engine->history_snapshot();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], (HistoryRecord{"V/a.png", 3, "failed", "sync_auth_failed", 5, true, history[0].finished_at}));
  const auto entries = rig.engine->outbox_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].attempts, 4u);
  EXPECT_EQ(read_text(rig.tmp.path() / "outbox" / "blobs" / entries[0].blob), "png");
  EXPECT_EQ(rig.engine->last_summary()->failed, 1u);
  EXPECT_EQ(rig.engine->last_summary()->error, "sync_auth_failed");

  // A retry from the history queues it again with a fresh count and the full schedule.
  rig.backend->script("V/a.png", {});
  EXPECT_TRUE(rig.engine->retry(true, "V/a.png"));
  ASSERT_TRUE(rig.engine->wait_idle(10s));
  EXPECT_EQ(rig.engine->history_snapshot().front().status, "success");
  EXPECT_EQ(rig.engine->history_snapshot().front().attempts, 1u);
  EXPECT_FALSE(rig.engine->retry(true, "V/a.png"));  // uploaded: no longer in the outbox
}

TEST(SyncEngineWorker, IncompleteConfigurationPutsTasksBackAndEnds) {
  Rig rig;
  rig.backend->check_error = SyncError::invalid_url("server url is empty");
  rig.engine->enqueue_upload(true, "V/a.png", bytes_of("a"));
  rig.engine->enqueue_upload(true, "V/b.png", bytes_of("b"));
  rig.engine->ensure_flush_worker();
  for (int i = 0; i < 500 && rig.engine->counts().worker_running; ++i) std::this_thread::sleep_for(10ms);
  const auto counts = rig.engine->counts();
  EXPECT_FALSE(counts.worker_running);
  EXPECT_EQ(counts.queued, 2u);
  EXPECT_EQ(counts.failed_pending, 0u);
  EXPECT_TRUE(rig.backend->attempts().empty());
  EXPECT_FALSE(rig.engine->last_summary());

  // Corrected settings reach the next worker.
  rig.backend->check_error.reset();
  rig.engine->ensure_flush_worker();
  ASSERT_TRUE(rig.engine->wait_idle(10s));
  EXPECT_EQ(rig.backend->attempts().size(), 2u);
}

TEST(SyncEngineManualPass, PutsEverythingBackWhenTheTargetCannotBeBuilt) {
  Rig rig;
  for (const char* path : {"a", "b", "c"}) rig.engine->enqueue_upload(true, path, bytes_of(path));
  rig.backend->open_error = SyncError::not_configured();
  const std::optional<PassSummary> summary = rig.engine->run_pass_now();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->failed, 3u);
  EXPECT_EQ(summary->error, "sync_not_configured");
  EXPECT_EQ(rig.engine->counts().queued, 3u);
  EXPECT_EQ(rig.engine->last_summary(), summary);

  rig.backend->is_enabled = false;
  EXPECT_FALSE(rig.engine->run_pass_now());

  rig.backend->is_enabled = true;
  rig.backend->open_error.reset();
  rig.backend->script("b", {failure()});
  const std::optional<PassSummary> second = rig.engine->run_pass_now();
  EXPECT_EQ(second->uploaded, 2u);
  EXPECT_EQ(second->failed, 0u);  // b only had its retry scheduled
  EXPECT_EQ(rig.engine->counts().failed_pending, 1u);
}

// A newer enqueue of a path whose older upload is in attempt: the older success leaves the newer entry and blob,
// and the newer bytes are the last ones sent.
TEST(SyncEngineGeneration, OlderSuccessKeepsTheNewerUpload) {
  Rig rig;
  bool enqueued_newer = false;
  rig.backend->during_upload = [&](const PendingUpload& task) {
    if (!enqueued_newer) {
      enqueued_newer = true;
      rig.engine->enqueue_upload(true, task.remote_path, bytes_of("newer"));
      // While the older attempt runs, the newer bytes stay on disk under the same entry.
      ASSERT_EQ(rig.engine->outbox_snapshot().size(), 1u);
    }
  };
  rig.engine->enqueue_upload(true, "V/a.png", bytes_of("older"));
  rig.engine->ensure_flush_worker();
  ASSERT_TRUE(rig.engine->wait_idle(10s));
  EXPECT_EQ(rig.uploaded_bytes(), (std::vector<std::string>{"older", "newer"}));
  EXPECT_TRUE(rig.engine->outbox_snapshot().empty());
  EXPECT_EQ(rig.engine->history_snapshot().size(), 2u);
}

TEST(SyncEngineGeneration, OlderBytesNeverFollowTheNewer) {
  Rig rig;
  bool enqueued_newer = false;
  rig.backend->script("V/a.png", {failure()});
  rig.backend->during_upload = [&](const PendingUpload& task) {
    if (!enqueued_newer) {
      enqueued_newer = true;
      rig.engine->enqueue_upload(true, task.remote_path, bytes_of("newer"));
    }
  };
  rig.engine->enqueue_upload(true, "V/a.png", bytes_of("older"));
  rig.engine->ensure_flush_worker();
  ASSERT_TRUE(rig.engine->wait_idle(10s));
  EXPECT_EQ(rig.uploaded_bytes(), (std::vector<std::string>{"older", "newer"}));
  EXPECT_TRUE(rig.engine->outbox_snapshot().empty());
}

TEST(SyncEngineCapture, SamePathInTheSameSecondGetsASuffix) {
  Rig rig;
  rig.backend->is_enabled = false;  // keep everything queued
  rig.engine->enqueue_capture(true, "V/2024-05-01/Shot.png", bytes_of("1"));
  rig.engine->enqueue_capture(true, "V/2024-05-01/Shot.png", bytes_of("2"));
  rig.engine->enqueue_capture(true, "V/2024-05-01/Shot.png", bytes_of("3"));
  rig.engine->enqueue_capture(true, "V/2024-05-01/README", bytes_of("4"));
  rig.engine->enqueue_capture(true, "V/2024-05-01/README", bytes_of("5"));
  ASSERT_TRUE(rig.engine->wait_stored(10s));
  std::vector<std::string> paths;
  for (const OutboxEntry& entry : rig.engine->outbox_snapshot()) paths.push_back(entry.remote_path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"V/2024-05-01/Shot.png", "V/2024-05-01/Shot-1.png", "V/2024-05-01/Shot-2.png",
                                      "V/2024-05-01/README", "V/2024-05-01/README-1"}));
}

// A capture's caller learns when it is on disk: by the time it is told, the index and the blob hold it; a refused
// capture (sync off) is told too, so nobody waits for it.
TEST(SyncEngineCapture, TellsWhenEachCaptureIsInTheOutbox) {
  Rig rig;
  rig.backend->is_enabled = false;  // keep everything queued
  std::promise<std::optional<std::vector<OutboxEntry>>> seen;
  std::promise<void> refused;
  rig.engine->enqueue_capture(true, "V/d/Shot.png", bytes_of("capture"), [&] {
    seen.set_value(parse_outbox_index(read_text(rig.tmp.path() / "outbox" / "index.json")));
  });
  rig.engine->enqueue_capture(false, "V/d/Off.png", bytes_of("off"), [&] { refused.set_value(); });
  const std::optional<std::vector<OutboxEntry>> index = seen.get_future().get();
  ASSERT_TRUE(index);
  ASSERT_EQ(index->size(), 1u);
  EXPECT_EQ((*index)[0].remote_path, "V/d/Shot.png");
  EXPECT_EQ(read_text(rig.tmp.path() / "outbox" / "blobs" / (*index)[0].blob), "capture");
  refused.get_future().get();
}

// A crash in the middle of a pass loses no record: by the time the next upload starts, the files on disk already
// hold every earlier success, and the outbox no longer names it.
TEST(SyncEngineHistory, EachSuccessIsOnDiskBeforeTheNextUpload) {
  Rig rig;
  for (const char* path : {"V/1.png", "V/2.png", "V/3.png"}) rig.engine->enqueue_upload(true, path, bytes_of(path));
  std::vector<std::pair<std::size_t, std::size_t>> seen;  // history records and outbox entries on disk
  rig.backend->during_upload = [&](const PendingUpload&) {
    seen.emplace_back(parse_history(read_text(rig.tmp.path() / "sync-history.json")).size(),
                      parse_outbox_index(read_text(rig.tmp.path() / "outbox" / "index.json"))->size());
  };
  const std::optional<PassSummary> pass = rig.engine->run_pass_now();
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->uploaded, 3u);
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {1, 2}, {2, 1}}));
  EXPECT_EQ(parse_history(read_text(rig.tmp.path() / "sync-history.json")).size(), 3u);
}

// The outbox is read at start as an index only: each blob is read when its upload is attempted, in index order,
// and a waiting retry keeps no copy in memory but reads its blob again. A blob that cannot be read fails the
// attempt like a failed request, with the same retries, and the given-up entry stays in the outbox.
TEST(SyncEngineOutboxReads, BlobsAreReadWhenTheirUploadIsAttempted) {
  TempDir tmp;
  const fs::path blobs = tmp.path() / "outbox" / "blobs";
  auto clock = std::make_shared<FakeSyncClock>();
  auto backend = std::make_shared<ScriptedBackend>(clock);
  {
    auto first = SyncEngine::open({tmp.path(), backend, clock});
    for (const char* path : {"V/1.png", "V/2.png", "V/3.png"}) first->enqueue_upload(true, path, bytes_of("old"));
  }
  auto engine = SyncEngine::open({tmp.path(), backend, clock});
  ASSERT_EQ(engine->counts().queued, 3u);
  // Changed after the start: what is sent is what the blob holds when its turn comes.
  write_text(blobs / outbox_blob_name("V/1.png"), "one");
  write_text(blobs / outbox_blob_name("V/3.png"), "three");
  fs::remove(blobs / outbox_blob_name("V/2.png"));
  backend->script("V/3.png", {failure()});
  backend->during_upload = [&](const PendingUpload& task) {
    if (task.remote_path == "V/3.png" && task.attempts == 0) write_text(blobs / outbox_blob_name("V/3.png"), "3 again");
  };
  const std::optional<PassSummary> pass = engine->run_pass_now();
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->uploaded, 1u);
  engine->ensure_flush_worker();
  ASSERT_TRUE(engine->wait_idle(10s));

  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& attempt : backend->attempts()) sent.emplace_back(attempt.path, attempt.bytes);
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                      {"V/1.png", "one"}, {"V/3.png", "three"}, {"V/3.png", "3 again"}}));
  const std::vector<HistoryRecord> history = engine->history_snapshot();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].remote_path, "V/2.png");
  EXPECT_EQ(history[0].status, "failed");
  EXPECT_EQ(history[0].attempts, 5u);
  EXPECT_EQ(history[0].error.value_or("").rfind("sync_io: outbox read failed: ", 0), 0u)
      << history[0].error.value_or("");
  const std::vector<OutboxEntry> left = engine->outbox_snapshot();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].remote_path, "V/2.png");
}

// A capture the outbox cannot store (a full disk) is held in memory, the trouble is reported, and it is stored as
// soon as the disk takes it again, while the program runs.
TEST(SyncEngineOutboxFull, UnstoredCaptureIsStoredOnceTheDiskTakesItAgain) {
  Rig rig;
  rig.backend->is_enabled = false;  // keep it queued
  const fs::path blobs = rig.tmp.path() / "outbox" / "blobs";
  // No room for a blob: the folder is a file for a while.
  fs::rename(blobs, rig.tmp.path() / "blobs.away");
  write_text(blobs, "");
  rig.engine->enqueue_capture(true, "V/d/Shot.png", bytes_of("capture"));
  for (int i = 0; i < 1000 && rig.engine->counts().storing > 0; ++i) std::this_thread::sleep_for(5ms);
  const SyncEngine::StoreTrouble trouble = rig.engine->store_trouble();
  EXPECT_EQ(trouble.unstored, 1u);
  ASSERT_TRUE(trouble.error);
  EXPECT_EQ(sync_error_code(*trouble.error).rfind("sync_io: outbox write failed: ", 0), 0u);
  EXPECT_EQ(read_text(rig.tmp.path() / "outbox" / "index.json"), "[]");

  fs::remove(blobs);
  fs::rename(rig.tmp.path() / "blobs.away", blobs);
  std::optional<std::vector<OutboxEntry>> stored;
  for (int i = 0; i < 2000; ++i) {
    stored = parse_outbox_index(read_text(rig.tmp.path() / "outbox" / "index.json"));
    if (stored && !stored->empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(stored && stored->size() == 1u);
  EXPECT_EQ((*stored)[0].remote_path, "V/d/Shot.png");
  EXPECT_EQ(read_text(blobs / outbox_blob_name("V/d/Shot.png")), "capture");
  for (int i = 0; i < 1000 && rig.engine->store_trouble().error; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rig.engine->store_trouble().unstored, 0u);
  EXPECT_FALSE(rig.engine->store_trouble().error);
  // The flush worker the capture started holds it while it puts it back (the backend is off): waited for.
  for (int i = 0; i < 1000 && rig.engine->counts().worker_running; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rig.engine->counts().queued, 1u);
}

// The history is written before the outbox lets an upload go, and the entry goes only once its record is on disk: a
// stop between the two never leaves a file on the server that no record lists.
TEST(SyncEngineHistory, OutboxEntryGoesOnlyOnceItsRecordIsOnDisk) {
  Rig rig;
  fs::create_directory(rig.tmp.path() / "sync-history.json");  // the history cannot be written
  ASSERT_TRUE(rig.engine->enqueue_upload(true, "V/a.png", bytes_of("a")));
  const std::optional<PassSummary> pass = rig.engine->run_pass_now();
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->uploaded, 1u);
  const std::optional<std::vector<OutboxEntry>> on_disk =
      parse_outbox_index(read_text(rig.tmp.path() / "outbox" / "index.json"));
  ASSERT_TRUE(on_disk);
  ASSERT_EQ(on_disk->size(), 1u);
  EXPECT_EQ((*on_disk)[0].remote_path, "V/a.png");
  EXPECT_EQ(read_text(rig.tmp.path() / "outbox" / "blobs" / outbox_blob_name("V/a.png")), "a");
}

TEST(SyncEngineMemoryOnly, UploadsWithoutADataFolder) {
  auto clock = std::make_shared<FakeSyncClock>();
  auto backend = std::make_shared<ScriptedBackend>(clock);
  auto engine = SyncEngine::open({std::nullopt, backend, clock});
  ASSERT_TRUE(engine->enqueue_upload(true, "a.png", bytes_of("a")));
  engine->ensure_flush_worker();
  ASSERT_TRUE(engine->wait_idle(10s));
  EXPECT_EQ(backend->attempts().size(), 1u);
  EXPECT_TRUE(engine->history_snapshot().empty());
  EXPECT_FALSE(engine->retry(true, "a.png"));
}

}  // namespace
}  // namespace varnel::kit
