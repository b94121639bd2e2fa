/*
 * Tests the log code from its pure helpers up to the process-wide set-up: line format and
 * escaping, daily file names, expiry by name, the folder sweep, then Logger and init_logging_with.
 * The Logger tests share one path: options() joins a TempDir and a FakeClock, Logger::start gives
 * a logger or an error, record() queues a line for a writer on another thread, and flush() must
 * succeed before the file is read. The clock stands still until set() moves it, so whole files can
 * be compared exactly. The InitLogging test needs a process in which no global logger has been set
 * up yet.
 */
#include "kit/logging.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test_support::names_in;
using test_support::read_text;
using test_support::TempDir;

// A clock that moves only through set(). The time is atomic, so a test can move it while a logger
// thread calls now(); the offset is the same for every instant, so no daylight saving change can
// occur.
class FakeClock : public LogClock {
 public:
  FakeClock(sys_seconds start, seconds offset) : m_now(start.time_since_epoch().count()), m_offset(offset) {}
  system_clock::time_point now() const override { return system_clock::time_point{milliseconds{m_now.load()}}; }
  std::optional<seconds> utc_offset(system_clock::time_point) const override { return m_offset; }
  void set(system_clock::time_point t) { m_now = duration_cast<milliseconds>(t.time_since_epoch()).count(); }

 private:
  std::atomic<std::int64_t> m_now;  // milliseconds since the epoch
  std::optional<seconds> m_offset;
};

std::shared_ptr<FakeClock> clock_at(sys_days day, milliseconds time_of_day, seconds offset = seconds{0}) {
  // Created at the epoch and then moved by set(), which takes the time of day down to the
  // millisecond.
  auto c = std::make_shared<FakeClock>(sys_seconds{}, offset);
  c->set(day + time_of_day);
  return c;
}

constexpr sys_days kDay = 2025y / March / 7d;

TEST(LogLine, Format) {
  // The extra 999 microseconds must be cut off, not rounded up: the line shows .123 and not .124.
  const auto at = kDay + 9h + 30min + 5s + 123ms + microseconds{999};
  EXPECT_EQ(format_log_line(at, 0s, LogLevel::Info, "frontend", "hello", {}),
            "2025-03-07 09:30:05.123  INFO frontend: hello\n");
  // Eight hours ahead turns 09:30:05 into 17:30:05. field() quotes a string and escapes its
  // quotes, backslash and newline but leaves numbers and booleans bare; display() writes its text
  // unquoted, even with spaces in it.
  EXPECT_EQ(format_log_line(at, 8h, LogLevel::Warn, "varnel_app_lib::config", "write failed",
                            {field("path", "/a \"b\"\\c\n"), field("count", 3), field("ok", false),
                             display("err", "No space left on device")}),
            "2025-03-07 17:30:05.123  WARN varnel_app_lib::config: write failed path=\"/a \\\"b\\\"\\\\c\\n\" count=3 "
            "ok=false err=No space left on device\n");
  // A negative offset can move the date as well: midnight on 7 March less 5:30 is 18:30 on 6
  // March.
  EXPECT_EQ(format_log_line(kDay, -(5h + 30min), LogLevel::Error, "t", "m", {}),
            "2025-03-06 18:30:00.000 ERROR t: m\n");
  // The timestamp takes 23 characters and a space follows, so the level column starts at index 24.
  // It is five wide: DEBUG fills it, INFO and WARN are padded on the left.
  EXPECT_EQ(format_log_line(kDay, 0s, LogLevel::Debug, "t", "m", {}).substr(24, 5), "DEBUG");
  EXPECT_EQ(format_log_line(kDay, 0s, LogLevel::Trace, "t", "m", {}).substr(24, 5), "TRACE");
}

TEST(LogLine, FrontendTextCannotSplitLines) {
  // Newline, carriage return and tab get their short escapes, other control characters their hex
  // code, so neither a forged line nor a terminal colour code reaches the file.
  EXPECT_EQ(escape_log_text("a\nb\r\tc\x1b[31m\x7f"), "a\\nb\\r\\tc\\u{1b}[31m\\u{7f}");
  // The three bytes after "next" are U+2028, the Unicode line separator, which some viewers show
  // as a line break. The accented letter is ordinary text and stays as it is.
  EXPECT_EQ(escape_log_text("next\xE2\x80\xA8line \xC3\xA9"), "next\\u{2028}line \xC3\xA9");
  // A byte that is not valid UTF-8 is written as its own hex value and the text around it is kept.
  EXPECT_EQ(escape_log_text("bad\xFFutf8"), "bad\\u{ff}utf8");
  EXPECT_EQ(escape_log_text("account: \"quoted\" \\ ok"), "account: \"quoted\" \\ ok");
}

TEST(LogFiles, NamedByDate) {
  EXPECT_EQ(daily_log_file_name(kDay + 23h + 59min), "app.log.2025-03-07");
  // The optional offset picks the local date: 19:00 plus eight hours is 03:00 on 8 March.
  EXPECT_EQ(daily_log_file_name(kDay + 19h, 8h), "app.log.2025-03-08");
}

struct SweepCase {
  const char* name;
  const char* entry;
  bool removed;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }
class Sweep : public ::testing::TestWithParam<SweepCase> {};

// Today is 2025-03-20 (UTC).
TEST_P(Sweep, ByNameOnly) {
  // At 01:00 the 6 March entry is fourteen days and one hour old and still stays, so the limit is
  // not simply "more than fourteen days".
  const auto now = sys_days{2025y / March / 20d} + 1h;
  EXPECT_EQ(log_entry_expired(GetParam().entry, now), GetParam().removed);
}

// Only what follows the last dot is read as a date, so the base name does not matter and a suffix
// after the date protects the file. Whatever does not parse is kept. Month 13 and day 32 are
// refused, but 30 February 2025 passes and counts as 2 March, eighteen days before the test's
// today.
const SweepCase kSweepCases[] = {
    {"fourteen_days_back_stays", "app.log.2025-03-06", false},
    {"fifteen_days_back_goes", "app.log.2025-03-05", true},
    {"today_stays", "app.log.2025-03-20", false},
    {"other_base_name", "notes.2020-01-01", true},
    {"bare_date", "2020-01-01", true},
    {"suffix_after_date", "app.log.2020-01-01.bak", false},
    {"two_parts", "app.log.2020-01", false},
    {"four_parts", "app.log.2020-01-01-1", false},
    {"year_zero", "app.log.0000-01-01", false},
    {"month_13", "app.log.2020-13-01", false},
    {"day_32", "app.log.2020-01-32", false},
    {"day_zero", "app.log.2020-01-00", false},
    {"not_digits", "app.log.2020-0a-01", false},
    {"signed", "app.log.+2020-01-01", false},
    {"february_30_rolls_into_march", "app.log.2025-02-30", true},
    {"future", "app.log.2030-01-01", false},
};
// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Names, Sweep, ::testing::ValuesIn(kSweepCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LogFiles, FebruaryThirtyCountsFromTheFirstOfTheMonth) {
  // 2024 is a leap year: February 30 is March 1, so fifteen days later it is expired, fourteen days later not.
  EXPECT_FALSE(log_entry_expired("app.log.2024-02-30", sys_days{2024y / March / 15d}));
  EXPECT_TRUE(log_entry_expired("app.log.2024-02-30", sys_days{2024y / March / 16d}));
  // 2025 is not: February 30 is March 2.
  EXPECT_FALSE(log_entry_expired("app.log.2025-02-30", sys_days{2025y / March / 16d}));
  EXPECT_TRUE(log_entry_expired("app.log.2025-02-30", sys_days{2025y / March / 17d}));
}

TEST(LogFiles, SweepRemovesOnlyExpiredEntries) {
  TempDir dir;
  for (const char* name : {"app.log.2025-03-05", "app.log.2025-03-06", "notes.2020-01-01", "keep.txt"})
    std::ofstream(dir.path() / name) << "x";
  fs::create_directory(dir.path() / "old.2020-01-01");  // the sweep removes files only; a folder stays
  sweep_old_logs(dir.path(), sys_days{2025y / March / 20d});
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"app.log.2025-03-06", "keep.txt", "old.2020-01-01"}));
  sweep_old_logs(dir.path() / "missing", sys_days{2025y / March / 20d});  // no folder: nothing happens
}

// The default queue is far larger than the 2000 lines of the busiest test, so lines are dropped
// only where a test asks for a small capacity.
Logger::Options options(const fs::path& dir, std::shared_ptr<const LogClock> clock, std::size_t capacity = 128000) {
  Logger::Options o;
  o.dir = dir;
  o.filter = std::string(kAppLogFilter);
  o.clock = std::move(clock);
  o.queue_capacity = capacity;
  return o;
}

TEST(Logger, FilterAdmitsTheApplicationAndFrontendFromInfoAndSyncWarnings) {
  TempDir dir;
  auto clock = clock_at(kDay, 10h);
  auto logger = Logger::start(options(dir.path(), clock));
  ASSERT_TRUE(logger) << logger.error();
  auto& log = **logger;
  EXPECT_FALSE(log.enabled(LogLevel::Debug, "varnel_app_lib"));
  EXPECT_FALSE(log.enabled(LogLevel::Info, "mabrel::sync_engine"));
  EXPECT_TRUE(log.enabled(LogLevel::Warn, "mabrel::sync_engine"));
  EXPECT_FALSE(log.enabled(LogLevel::Info, "gtk"));
  EXPECT_TRUE(log.enabled(LogLevel::Info, "varnel_app_lib::snip"));
  EXPECT_TRUE(log.enabled(LogLevel::Error, "frontend"));
  // These calls skip enabled() on purpose: record() must apply the filter itself. Of the six
  // lines, three are admitted.
  log.record(LogLevel::Debug, "varnel_app_lib::snip", "debug line", {});
  log.record(LogLevel::Info, "mabrel::sync_engine", "engine line", {});
  log.record(LogLevel::Warn, "mabrel::sync_engine", "sync: put_file failed", {});
  log.record(LogLevel::Info, "mabrel::logging", "app start", {display("version", "0.1.1")});
  log.record(LogLevel::Info, "frontend", "hello", {});
  log.record(LogLevel::Warn, "varnel_app_lib::config", "w", {field("n", 1)});
  ASSERT_TRUE(log.flush(5s));
  EXPECT_EQ(read_text(dir.path() / "app.log.2025-03-07"),
            "2025-03-07 10:00:00.000  WARN mabrel::sync_engine: sync: put_file failed\n"
            "2025-03-07 10:00:00.000  INFO frontend: hello\n"
            "2025-03-07 10:00:00.000  WARN varnel_app_lib::config: w n=1\n");
}

TEST(Logger, SwitchesFileAtUtcMidnightWithLocalLineTimes) {
  TempDir dir;
  // Eight hours ahead of UTC: 03:00 local on 7 March is 19:00 UTC on 6 March.
  auto clock = clock_at(sys_days{2025y / March / 6d}, 19h, 8h);
  auto logger = Logger::start(options(dir.path(), clock));
  ASSERT_TRUE(logger);
  auto& log = **logger;
  log.record(LogLevel::Info, "frontend", "before", {});
  // Flushed before the clock moves, so the first line is on disk while the UTC date is still 6
  // March.
  ASSERT_TRUE(log.flush(5s));
  clock->set(kDay + 0h + 0min + 0s);  // 08:00 local, UTC midnight
  log.record(LogLevel::Info, "frontend", "after", {});
  ASSERT_TRUE(log.flush(5s));
  // The file is chosen by the UTC date and the line shows local time, so a line dated 7 March
  // belongs in the file of 6 March.
  EXPECT_EQ(read_text(dir.path() / "app.log.2025-03-06"), "2025-03-07 03:00:00.000  INFO frontend: before\n");
  EXPECT_EQ(read_text(dir.path() / "app.log.2025-03-07"), "2025-03-07 08:00:00.000  INFO frontend: after\n");
}

TEST(Logger, OffsetBeyondRangeFallsBackToUtc) {
  TempDir dir;
  // If the 26 hours were applied, the line would read 12:00 on 8 March; it must show 10:00 UTC
  // instead.
  auto clock = clock_at(kDay, 10h, 26h);
  auto logger = Logger::start(options(dir.path(), clock));
  ASSERT_TRUE(logger);
  (*logger)->record(LogLevel::Info, "frontend", "x", {});
  ASSERT_TRUE((*logger)->flush(5s));
  EXPECT_EQ(read_text(dir.path() / "app.log.2025-03-07"), "2025-03-07 10:00:00.000  INFO frontend: x\n");
}

TEST(Logger, FullQueueDropsTheNewestLineWithoutBlocking) {
  TempDir dir;
  // Declared before the logger and so destroyed after it, because the hook below refers to them.
  // The mutex guards both flags.
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  Logger::Options o = options(dir.path(), clock_at(kDay, 10h), 3);
  // Runs on the writer thread before a line is written. The first call reports that it has arrived
  // and waits; once released is set, later calls return at once.
  o.before_write = [&] {
    std::unique_lock lock(m);
    if (released) return;
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  };
  auto logger = Logger::start(std::move(o));
  ASSERT_TRUE(logger);
  auto& log = **logger;
  log.record(LogLevel::Info, "frontend", "line 1", {});
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  // The writer is stuck on line 1: these calls return at once, three queue up and the rest are dropped.
  for (int i = 2; i <= 10; ++i) log.record(LogLevel::Info, "frontend", "line " + std::to_string(i), {});
  EXPECT_EQ(log.dropped(), 6u);
  // With the writer held, flush() must give up at its time limit and report false.
  EXPECT_FALSE(log.flush(50ms));
  {
    // Set under the mutex, so the writer cannot miss the wake-up between testing the flag and
    // going to sleep.
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(log.flush(5s));
  EXPECT_EQ(read_text(dir.path() / "app.log.2025-03-07"),
            "2025-03-07 10:00:00.000  INFO frontend: line 1\n2025-03-07 10:00:00.000  INFO frontend: line 2\n"
            "2025-03-07 10:00:00.000  INFO frontend: line 3\n2025-03-07 10:00:00.000  INFO frontend: line 4\n");
}

TEST(Logger, ManyThreadsWriteWholeLines) {
  TempDir dir;
  auto logger = Logger::start(options(dir.path(), clock_at(kDay, 10h)));
  ASSERT_TRUE(logger);
  {
    // Each jthread joins when the vector is destroyed at the end of this block, so all the
    // record() calls have returned before the flush.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i)
          (*logger)->record(LogLevel::Info, "varnel_app_lib", "event", {field("t", t), field("i", i)});
      });
  }
  ASSERT_TRUE((*logger)->flush(5s));
  std::istringstream in(read_text(dir.path() / "app.log.2025-03-07"));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // Checks that lines are not mixed together; the order between threads is left open.
    ASSERT_EQ(line.rfind("2025-03-07 10:00:00.000  INFO varnel_app_lib: event t=", 0), 0u) << line;
  }
  // Four threads with 500 lines each: nothing lost or dropped.
  EXPECT_EQ(count, 2000);
}

TEST(Logger, UnusableFolderFailsTheStart) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  // A path below a regular file cannot be made into a folder, whatever the user's rights.
  auto logger = Logger::start(options(dir.path() / "file" / "logs", clock_at(kDay, 10h)));
  ASSERT_FALSE(logger);
  EXPECT_EQ(logger.error().rfind("initializing rolling file appender failed", 0), 0u) << logger.error();
}

// The process-wide set-up runs once per process, so one test covers it.
TEST(InitLogging, OncePerProcess) {
  TempDir dir;
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  std::ofstream(logs / "app.log.2025-02-01") << "old";
  EXPECT_FALSE(log_enabled(LogLevel::Error, "frontend"));  // nothing is set up yet
  // Logging before the set-up must be harmless, since code may log before the logger exists.
  VARNEL_ERROR("frontend", "goes nowhere");

  // 03:00 local on 7 March, eight hours ahead of UTC.
  auto clock = clock_at(sys_days{2025y / March / 6d}, 19h, 8h);
  Logger::Options o = options(logs, clock);
  ASSERT_TRUE(init_logging_with(o));
  // Text from the page is escaped on its way in: the newline shows up below as a backslash and an
  // n, on one line.
  log_frontend("page says\nhi");
  VARNEL_INFO("varnel_app_lib::config", "config store path", field("path", "/x"));
  VARNEL_DEBUG("varnel_app_lib::config", "not written");
  ASSERT_TRUE(flush_logging(5s));
  // Today's (local) file is created empty; lines go to the UTC date's file; the sweep removed the old file.
  EXPECT_EQ(names_in(logs), (std::vector<std::string>{"app.log.2025-03-06", "app.log.2025-03-07"}));
  EXPECT_EQ(read_text(logs / "app.log.2025-03-07"), "");
  EXPECT_EQ(read_text(logs / "app.log.2025-03-06"),
            "2025-03-07 03:00:00.000  INFO frontend: page says\\nhi\n"
            "2025-03-07 03:00:00.000  INFO varnel_app_lib::config: config store path path=\"/x\"\n");

  // A second call only creates the folder and today's file.
  const fs::path other = dir.path() / "other";
  // A probe for the second call: at five weeks old, this file would be gone if that call swept the
  // first folder again.
  std::ofstream(logs / "app.log.2025-02-02") << "old";
  clock->set(sys_days{2025y / March / 9d} + 1h);
  ASSERT_TRUE(init_logging_with(options(other, clock)));
  EXPECT_EQ(names_in(other), std::vector<std::string>{"app.log.2025-03-09"});
  EXPECT_TRUE(fs::exists(logs / "app.log.2025-02-02"));
}

}  // namespace
}  // namespace varnel::kit
