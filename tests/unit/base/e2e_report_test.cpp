/*
 * Checks the report that is written as one JSON object per line, each with a local time under
 * "at". The line and time formatters get the moment and the UTC offset as arguments, so their
 * output can be compared exactly. The append function instead uses a file name kept for the whole
 * process by set_e2e_report_file, which is why those tests share a fixture that clears it
 * afterwards.
 */
#include "src/base/e2e_report.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace varnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;

const auto kAt = sys_days{2025y / March / 1d} + 1h + 15min + 2s;  // 09:15:02 at +08:00

TEST(E2eReportLine, MembersSortedWithLocalTime) {
  EXPECT_EQ(e2e_report_line(json{{"event", "ready"}, {"hotkeyOk", true}}, kAt + 123ms, 8h),
            "{\"at\":\"2025-03-01T09:15:02.123+08:00\",\"event\":\"ready\",\"hotkeyOk\":true}\n");
  EXPECT_EQ(e2e_report_line(json{{"event", "e"}, {"zeta", 1}, {"alpha", "x"}}, kAt, 0s),
            "{\"alpha\":\"x\",\"at\":\"2025-03-01T01:15:02+00:00\",\"event\":\"e\",\"zeta\":1}\n");
  // Byte order of keys: capitals before lower case.
  EXPECT_EQ(e2e_report_line(json{{"b", 1}, {"B", 2}}, kAt, 0s),
            "{\"B\":2,\"at\":\"2025-03-01T01:15:02+00:00\",\"b\":1}\n");
}

// The event's own "at" replaces the generated time. A value that is not an object has no members
// to add, so only the time remains.
TEST(E2eReportLine, EventMembersWinAndNonObjectsAddNothing) {
  EXPECT_EQ(e2e_report_line(json{{"event", "x"}, {"at", "mine"}}, kAt, 0s), "{\"at\":\"mine\",\"event\":\"x\"}\n");
  EXPECT_EQ(e2e_report_line(json("just text"), kAt, 0s), "{\"at\":\"2025-03-01T01:15:02+00:00\"}\n");
  EXPECT_EQ(e2e_report_line(json{{"event", "t"}, {"text", "\xC3\xA9\n\"q\""}, {"n", nullptr}}, kAt, 0s),
            "{\"at\":\"2025-03-01T01:15:02+00:00\",\"event\":\"t\",\"n\":null,\"text\":\"\xC3\xA9\\n\\\"q\\\"\"}\n");
}

struct TimeCase {
  const char* name;
  nanoseconds fraction;
  seconds offset;
  const char* expected;
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }
class Rfc3339 : public ::testing::TestWithParam<TimeCase> {};
TEST_P(Rfc3339, Format) {
  // The nanos row needs a system_clock that counts nanoseconds, as libstdc++'s does; on a coarser
  // clock this cast would drop the 5 ns.
  EXPECT_EQ(rfc3339_local(time_point_cast<system_clock::duration>(kAt + GetParam().fraction), GetParam().offset),
            GetParam().expected);
}
// The fraction takes 0, 3, 6 or 9 digits, the shortest that loses nothing: 120 ms gives .120 and 1
// us gives .000001. The offset shifts the clock and can change the date: 01:15:02 less 3:30 is
// 21:45:02 on the day before. A zero offset is written +00:00, not Z.
const TimeCase kTimeCases[] = {
    {"whole_second", 0ns, 0s, "2025-03-01T01:15:02+00:00"},
    {"millis", 120ms, 0s, "2025-03-01T01:15:02.120+00:00"},
    {"micros", 123456us, 0s, "2025-03-01T01:15:02.123456+00:00"},
    {"micro_only", 1us, 0s, "2025-03-01T01:15:02.000001+00:00"},
    {"nanos", 5ns, 0s, "2025-03-01T01:15:02.000000005+00:00"},
    {"negative_offset_crosses_day", 0ns, -(3h + 30min), "2025-02-28T21:45:02-03:30"},
    {"positive_offset", 0ns, 5h + 45min, "2025-03-01T07:00:02+05:45"},
};
INSTANTIATE_TEST_SUITE_P(Table, Rfc3339, ::testing::ValuesIn(kTimeCases),
                         [](const auto& row) { return std::string(row.param.name); });

class ReportFile : public ::testing::Test {
 protected:
  // The name outlives a test, so without this a later one would append to a path in this test's
  // folder.
  void TearDown() override { set_e2e_report_file(std::nullopt); }
  // A missing file gives an empty list, because the first getline fails.
  std::vector<json> lines() const {
    std::ifstream in(m_file);
    std::vector<json> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(json::parse(line));
    return out;
  }
  // The order of these three members matters, since each is initialised from the one before.
  test_support::TempDir m_tmp{"varnel-report"};
  fs::path m_dir = m_tmp.path();
  fs::path m_file = m_dir / "report.jsonl";
};

TEST_F(ReportFile, AppendsOnlyWhenNamed) {
  set_e2e_report_file(std::nullopt);
  e2e_report_append(json{{"event", "main-ready"}});
  // An empty name switches the report off just as nullopt does.
  set_e2e_report_file("");
  e2e_report_append(json{{"event", "main-ready"}});
  EXPECT_FALSE(fs::exists(m_file));

  set_e2e_report_file(m_file.string());
  e2e_report_append(json{{"event", "main-ready"}});
  e2e_report_append(json{{"event", "ready"}, {"hotkeyOk", false}});
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["event"], "main-ready");
  EXPECT_EQ(got[1]["hotkeyOk"], false);
  EXPECT_TRUE(got[1]["at"].is_string());
}

TEST_F(ReportFile, MissingFolderLosesTheLineAndGoesOn) {
  set_e2e_report_file((m_dir / "no" / "report.jsonl").string());
  e2e_report_append(json{{"event", "lost"}});
  // The folder is not created, and the append returns normally with its line dropped.
  EXPECT_FALSE(fs::exists(m_dir / "no"));
}

TEST_F(ReportFile, ConcurrentAppendsGiveWholeLines) {
  set_e2e_report_file(m_file.string());
  {
    // The inner block ends the threads' life: each jthread joins there, so all writes are done
    // before the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        // The 500 byte pad makes each line long, so that two threads' writes running into each
        // other would leave text that does not parse.
        for (int i = 0; i < 100; ++i)
          e2e_report_append(json{{"event", "tick"}, {"t", t}, {"i", i}, {"pad", std::string(500, 'x')}});
      });
  }
  EXPECT_EQ(lines().size(), 400u);  // json::parse throws on a broken line
}

}  // namespace
}  // namespace varnel
