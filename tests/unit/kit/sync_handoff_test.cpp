/*
 * Tests how uploads given to a sync engine that is locked out of an outbox folder reach the engine
 * that holds it. The first tests check the hand-off file's text and name rules alone; the rest
 * open engines on a temporary folder, where the first to open is the holder and a later one can
 * only leave files in the hand-off folder. The holder turns those files into outbox entries,
 * removes them and uploads through its scripted backend. Opening order therefore sets the roles,
 * and a holder must be destroyed before the next engine can take over. Results are compared as
 * "path=bytes" strings.
 */
#include "kit/sync_handoff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kit/sync_engine.h"
#include "kit/sync_outbox.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/kit/sync_test_support.h"

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::bytes_of;
using test_support::FakeSyncClock;
using test_support::names_in;
using test_support::read_text;
using test_support::ScriptedBackend;
using test_support::TempDir;
using test_support::write_text;

// Members initialise in declaration order, so clock must stay above backend, whose initialiser
// uses it. The engine is opened last, in the constructor body, once both exist. Each Opened has
// its own backend, which is how a test tells which engine sent an upload.
struct Opened {
  std::shared_ptr<FakeSyncClock> clock = std::make_shared<FakeSyncClock>();
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(clock);
  std::shared_ptr<SyncEngine> engine;
  explicit Opened(const fs::path& dir) { engine = SyncEngine::open({dir, backend, clock}); }
};

std::vector<std::string> attempted_paths(const ScriptedBackend& backend) {
  std::vector<std::string> paths;
  for (const auto& attempt : backend.attempts()) paths.push_back(attempt.path + "=" + attempt.bytes);
  return paths;
}

// The uploads the holder made, once it has adopted what was handed to it and sent everything.
std::vector<std::string> sent_by_holder(Opened& holder) {
  // Adoption comes before the worker and the wait: an engine with nothing queued could count as
  // idle before the hand-offs were taken in. Adopting explicitly also keeps callers independent of
  // when the folder watch fires.
  holder.engine->adopt_handoffs();
  holder.engine->ensure_flush_worker();
  EXPECT_TRUE(holder.engine->wait_idle(10s));
  return attempted_paths(*holder.backend);
}

TEST(SyncHandoffFormat, RoundTripsAnyBytes) {
  // The explicit length is needed because the data holds a NUL, where a plain C string would end.
  // The literal has 16 characters, so 17 also takes in its terminating NUL and the content ends in
  // a zero byte.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff tail\n", 17);
  const Result<Handoff> back = parse_handoff(handoff_file_text("Varnel/2026-12-17/Shot \"1\".png", bytes));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->remote_path, "Varnel/2026-12-17/Shot \"1\".png");
  EXPECT_EQ(back->bytes, bytes);
  // Zero bytes of content is valid; the refusals in the next test concern the layout, not the
  // size.
  EXPECT_TRUE(parse_handoff(handoff_file_text("a.png", "")));
}

TEST(SyncHandoffFormat, RefusesEverythingButTheExactLayout) {
  const std::string good = handoff_file_text("d/a.png", "abc");
  const std::string magic(kHandoffMagic);
  // Each row breaks one rule. The good text declares 3 bytes: cutting one leaves 2, adding "x"
  // makes 4, and both are refused, so the count must match exactly. handoff_file_text writes
  // absolute, climbing and empty paths without objection, so the parser has to be the one to
  // reject them.
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another version", "varnel-handoff 2\n" + good.substr(magic.size())},
      {"truncated content", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + "x"},
      {"no header line end", magic + R"({"remotePath":"d/a.png","bytes":0})"},
      {"header not JSON", magic + "{remotePath: d}\n"},
      {"header an array", magic + "[]\n"},
      {"count missing", magic + R"({"remotePath":"d/a.png"})" + "\nabc"},
      {"count negative", magic + R"({"remotePath":"d/a.png","bytes":-3})" + "\nabc"},
      {"count a string", magic + R"({"remotePath":"d/a.png","bytes":"3"})" + "\nabc"},
      {"path missing", magic + R"({"bytes":3})" + "\nabc"},
      {"path absolute", handoff_file_text("/etc/a.png", "abc")},
      {"path climbs", handoff_file_text("d/../../a.png", "abc")},
      {"path empty segment", handoff_file_text("d//a.png", "abc")},
      {"path empty", handoff_file_text("", "abc")},
      {"header too long", magic + std::string(kMaxHandoffHeader + 10, ' ') + "\n"},
  };
  for (const auto& bad : cases) EXPECT_FALSE(parse_handoff(bad.text)) << bad.why;
}

TEST(SyncHandoffFormat, OnlyWrittenNamesAreListed) {
  for (const char* name : {"00000000000000000001-12-0.handoff", "17661234567890123456-4321-17.handoff"}) {
    EXPECT_TRUE(is_handoff_name(name)) << name;
  }
  // The suffix must end the name: ".bad" keeps a set-aside file from being picked up again, and
  // ".tmp." keeps out a file still being written. A number that is too short, missing or not
  // numeric, or a leading folder, is refused too.
  for (const char* name : {"1-12-0.handoff", "00000000000000000001-12-0.handoff.bad", "00000000000000000001-12.handoff",
                           "00000000000000000001-12-x.handoff", "00000000000000000001-12-0.handoff.tmp.99.AbCdEf",
                           "../00000000000000000001-12-0.handoff", ".handoff"}) {
    EXPECT_FALSE(is_handoff_name(name)) << name;
  }
  TempDir tmp;
  const fs::path first = *write_handoff(tmp.path() / "h", "a.png", "1");
  const fs::path second = *write_handoff(tmp.path() / "h", "b.png", "2");
  // The list comes back in the order of writing, first before second.
  EXPECT_EQ(list_handoffs(tmp.path() / "h"), (std::vector<fs::path>{first, second}));
}

TEST(SyncHandoff, LockedOutCapturesAreUploadedByTheHolder) {
  TempDir tmp;
  Opened holder(tmp.path());
  ASSERT_TRUE(holder.engine->enqueue_upload(true, "d/Shot.png", bytes_of("holder's")));

  // Opened while holder is alive, so this engine is refused the lock and takes the hand-off route.
  Opened second(tmp.path());
  ASSERT_TRUE(second.engine->locked_out());
  // The same name as the holder's own pending upload: it gets a free one when adopted.
  second.engine->enqueue_capture(true, "d/Shot.png", bytes_of("second's"));
  second.engine->enqueue_capture(false, "d/disabled.png", bytes_of("never"));
  // enqueue_capture gives no result to check here, so wait until its work is done before the
  // holder looks in the folder.
  ASSERT_TRUE(second.engine->wait_idle(10s));
  // True here means the upload was handed off, not sent: this engine's own backend must show no
  // attempts below.
  EXPECT_TRUE(second.engine->enqueue_upload(true, "d/other.png", bytes_of("other")));
  EXPECT_FALSE(second.engine->enqueue_upload(false, "d/disabled.png", bytes_of("never")));

  // From another process as well.
  ASSERT_EQ(test_support::run_test_in_fresh_process("SyncHandoff.AnotherProcessHandsOff", tmp.path()), 0);

  std::vector<std::string> sent = sent_by_holder(holder);
  // Sorted because the test does not fix the sending order. '-' sorts before '.', which puts
  // d/Shot-1.png ahead of d/Shot.png.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"d/Shot-1.png=second's", "d/Shot.png=holder's", "d/child.png=child",
                                            "d/other.png=other"}));
  EXPECT_TRUE(second.backend->attempts().empty());
  EXPECT_EQ(names_in(handoff_dir(tmp.path())), std::vector<std::string>{});
  EXPECT_EQ(read_text(tmp.path() / "outbox" / "index.json"), "[]");
  EXPECT_EQ(holder.engine->history_snapshot().size(), 4u);
}

// The other process of the test above: a locked-out engine on the folder it is handed takes an upload.
TEST(SyncHandoff, AnotherProcessHandsOff) {
  const char* folder = test_support::fresh_process_argument();
  // In an ordinary run there is no folder argument, so the test skips itself.
  if (folder == nullptr) GTEST_SKIP() << "runs as another test's process";
  // The exit status is the only answer the parent gets: 0 needs both the lockout and an accepted
  // upload. _exit ends the process at once, without returning to the test runner.
  auto engine = SyncEngine::open({folder, nullptr, nullptr});
  ::_exit(engine->locked_out() && engine->enqueue_upload(true, "d/child.png", bytes_of("child")) ? 0 : 1);
}

TEST(SyncHandoff, TheHolderNoticesAHandOffWithoutBeingAsked) {
  TempDir tmp;
  Opened holder(tmp.path());
  Opened second(tmp.path());
  ASSERT_TRUE(second.engine->enqueue_upload(true, "d/late.png", bytes_of("late")));
  // Nothing calls the holder: its watch of the hand-off folder adopts the capture and starts the worker.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // A history record marks a finished upload. The deadline turns a missed adoption into a failed
  // comparison below instead of an endless loop.
  while (holder.engine->history_snapshot().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(attempted_paths(*holder.backend), std::vector<std::string>{"d/late.png=late"});
}

TEST(SyncHandoff, UnusableFilesAreKeptAsideAndTheRestAdopted) {
  TempDir tmp;
  const fs::path dir = handoff_dir(tmp.path());
  fs::create_directories(dir);
  // All four names are well formed, so the files are refused for what they are or contain, not
  // skipped for their names.
  const std::string garbage = "00000000000000000001-1-0.handoff";
  const std::string short_one = "00000000000000000001-1-1.handoff";
  const std::string a_folder = "00000000000000000001-1-2.handoff";
  const std::string a_fifo = "00000000000000000001-1-3.handoff";
  write_text(dir / garbage, "not a hand-off file at all");
  const std::string whole = handoff_file_text("d/cut.png", "0123456789");
  // The header still declares 10 bytes, but only "012345" remains.
  write_text(dir / short_one, whole.substr(0, whole.size() - 4));
  fs::create_directory(dir / a_folder);
  // Opening a FIFO for reading normally blocks until a writer appears, so a holder that did so
  // would hang at start.
  ASSERT_EQ(::mkfifo((dir / a_fifo).c_str(), 0600), 0);
  ASSERT_TRUE(write_handoff(dir, "d/good.png", "good"));

  Opened holder(tmp.path());
  // Nothing has called adopt_handoffs yet: opening the engine already adopts the good file and
  // renames the others.
  EXPECT_EQ(names_in(dir),
            (std::vector<std::string>{garbage + ".bad", short_one + ".bad", a_folder + ".bad", a_fifo + ".bad"}));
  EXPECT_EQ(read_text(dir / (garbage + ".bad")), "not a hand-off file at all");
  EXPECT_EQ(sent_by_holder(holder), std::vector<std::string>{"d/good.png=good"});
  // Kept aside for good: the next start neither adopts nor moves them again.
  holder.engine.reset();
  Opened again(tmp.path());
  EXPECT_EQ(names_in(dir).size(), 4u);
  EXPECT_EQ(again.engine->counts().queued, 0u);
}

// A holder that died at any step of an adoption, or a writer that died while writing: the next holder sends each
// capture once.
TEST(SyncHandoff, EveryInterruptedStateSendsEachCaptureOnce) {
  TempDir tmp;
  const fs::path dir = handoff_dir(tmp.path());
  {
    // Adopted and in the index, not yet removed: once under its own name and once under a free one.
    Opened before(tmp.path());
    // No worker is started in this block, so all three uploads are still in the index when the
    // engine goes.
    ASSERT_TRUE(before.engine->enqueue_upload(true, "d/stored.png", bytes_of("stored")));
    ASSERT_TRUE(before.engine->enqueue_upload(true, "d/renamed.png", bytes_of("holder's")));
    ASSERT_TRUE(before.engine->enqueue_upload(true, "d/renamed-1.png", bytes_of("renamed")));
  }
  ASSERT_TRUE(write_handoff(dir, "d/stored.png", "stored"));
  // d/renamed.png is queued with other bytes, but d/renamed-1.png already holds "renamed". The
  // file must be recognised as adopted under that free name, not queued again under another.
  ASSERT_TRUE(write_handoff(dir, "d/renamed.png", "renamed"));
  // Its blob written, the index not yet: adopted again, the blob overwritten.
  write_text(tmp.path() / "outbox" / "blobs" / outbox_blob_name("d/blob-only.png"), "blob-only");
  ASSERT_TRUE(write_handoff(dir, "d/blob-only.png", "blob-only"));
  // Only handed off.
  ASSERT_TRUE(write_handoff(dir, "d/fresh.png", "fresh"));
  // A writer killed mid-write leaves at most a temporary, never a hand-off file.
  const std::string temporary = "00000000000000000009-1-0.handoff.tmp.999999.AbCdEf";
  write_text(dir / temporary, "varnel-handoff 1\n{\"remotePath\":\"d/half.png\",\"by");

  Opened holder(tmp.path());
  // Three entries from the earlier engine plus blob-only and fresh make 5; the stored and renamed
  // files add none.
  EXPECT_EQ(holder.engine->counts().queued, 5u);
  // The duplicates' files are removed as well, while the temporary is neither adopted nor renamed
  // to ".bad".
  EXPECT_EQ(names_in(dir), std::vector<std::string>{temporary});
  std::vector<std::string> sent = sent_by_holder(holder);
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"d/blob-only.png=blob-only", "d/fresh.png=fresh", "d/renamed-1.png=renamed",
                                            "d/renamed.png=holder's", "d/stored.png=stored"}));
}

}  // namespace
}  // namespace varnel::kit
