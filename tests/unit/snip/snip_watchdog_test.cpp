// The watchdog's verdict from the pages' heartbeat and what the engine tells of their process, and its check
// through fake windows: a slow page keeps its session, a stuck or gone one loses it, a dialog holds it.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "src/snip/session_seams.h"
#include "src/snip/snip_state.h"
#include "src/snip/snip_watchdog.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;

constexpr PageSigns kAnswering{200ms, 0ms, false};
constexpr PageSigns kSilent{5000ms, 0ms, false};
constexpr PageSigns kGone{0ms, 0ms, true};
// A long task on a busy machine: owed for long, but running all the while.
constexpr PageSigns kWorking{500ms, 20000ms, false};
constexpr PageSigns kRunaway{500ms, 59500ms, false};

// A page that has started (reported ready), and one that has not.
WatchedPage started(PageSigns signs) { return WatchedPage{signs, true}; }
WatchedPage starting(PageSigns signs) { return WatchedPage{signs, false}; }
const WatchedPage kUntold{std::nullopt, true};

struct VerdictRow {
  const char* name;
  std::chrono::milliseconds heartbeat_age;
  std::vector<WatchedPage> pages;
  bool signs_ignored;
  WatchdogVerdict expected;
};

class WatchdogVerdictTest : public ::testing::TestWithParam<VerdictRow> {};

TEST_P(WatchdogVerdictTest, EndsOnlyWhatIsStuckOrGone) {
  const VerdictRow& row = GetParam();
  EXPECT_EQ(watchdog_verdict(row.heartbeat_age, row.pages, 5000ms, row.signs_ignored), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WatchdogVerdictTest,
    ::testing::Values(
        VerdictRow{"recent_heartbeat", 4999ms, {started(kSilent)}, false, WatchdogVerdict::Alive},
        VerdictRow{"late_heartbeat_answering_process", 6000ms, {started(kAnswering)}, false, WatchdogVerdict::Slow},
        VerdictRow{"late_heartbeat_silent_process", 6000ms, {started(kSilent)}, false, WatchdogVerdict::Stuck},
        VerdictRow{"silent_just_under_the_limit",
                   6000ms,
                   {started(PageSigns{4999ms, 0ms, false})},
                   false,
                   WatchdogVerdict::Slow},
        VerdictRow{"long_task_of_a_running_process", 25000ms, {started(kWorking)}, false, WatchdogVerdict::Slow},
        VerdictRow{"script_running_without_end", 60000ms, {started(kRunaway)}, false, WatchdogVerdict::Stuck},
        VerdictRow{"process_gone", 6000ms, {started(kGone)}, false, WatchdogVerdict::Stuck},
        VerdictRow{"one_of_two_answers", 6000ms, {started(kSilent), started(kAnswering)}, false, WatchdogVerdict::Slow},
        VerdictRow{"engine_tells_nothing", 6000ms, {kUntold, kUntold}, false, WatchdogVerdict::Stuck},
        VerdictRow{"no_window_yet", 6000ms, {}, false, WatchdogVerdict::Stuck},
        VerdictRow{"stall_hook_hears_no_engine", 6000ms, {started(kAnswering)}, true, WatchdogVerdict::Stuck},
        VerdictRow{"stall_hook_recent_heartbeat", 10ms, {}, true, WatchdogVerdict::Alive},
        // A page that never started: its process answers for it, or works on something else.
        VerdictRow{"not_started_answering_process", 6000ms, {starting(kAnswering)}, false, WatchdogVerdict::Stuck},
        VerdictRow{"not_started_working_process", 6000ms, {starting(kWorking)}, false, WatchdogVerdict::Stuck},
        VerdictRow{"not_started_recent_heartbeat", 4999ms, {starting(kAnswering)}, false, WatchdogVerdict::Alive},
        VerdictRow{
            "one_started_one_not", 6000ms, {starting(kAnswering), started(kAnswering)}, false, WatchdogVerdict::Slow}),
    [](const auto& row) { return std::string(row.param.name); });

// Windows by label with what the engine tells of them; records the windows destroyed.
struct FakePages {
  std::mutex mutex;
  std::map<std::string, std::optional<PageSigns>> signs;
  std::vector<std::string> destroyed;
  std::vector<std::string> reloaded;
  bool dialog = false;

  SessionSeams seams() {
    SessionSeams p;
    p.settings = [] { return default_settings(); };
    p.run_later = [](std::function<void()> work) { work(); };
    p.destroy_window = [this](const std::string& label) {
      const std::lock_guard lock(mutex);
      destroyed.push_back(label);
    };
    p.own_dialog_open = [this] { return dialog; };
    p.reload_page = [this](const std::string& label) {
      const std::lock_guard lock(mutex);
      reloaded.push_back(label);
    };
    p.page_signs = [this](const std::string& label) -> std::optional<PageSigns> {
      const std::lock_guard lock(mutex);
      const auto it = signs.find(label);
      return it == signs.end() ? std::nullopt : it->second;
    };
    return p;
  }
};

// A session of two overlays whose pages have started (reported ready).
std::shared_ptr<SnipStateHolder> session_with_heartbeat_age(std::chrono::milliseconds age) {
  auto holder = new_snip_state_holder();
  SnipState& s = *holder->state;
  s.active = true;
  s.last_heartbeat = std::chrono::steady_clock::now() - age;
  s.overlay_labels = {"overlay-1", "overlay-2"};
  s.ready_overlays = s.overlay_labels;
  return holder;
}

TEST(WatchdogCheckTest, ASlowPageKeepsItsSessionUntilItsProcessFallsSilent) {
  auto holder = session_with_heartbeat_age(7s);
  FakePages pages;
  pages.signs["overlay-1"] = kAnswering;
  pages.signs["overlay-2"] = kSilent;
  WatchdogMemory memory;
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_TRUE(snip_session_active(*holder));
  EXPECT_TRUE(memory.told_slow);
  EXPECT_TRUE(pages.destroyed.empty());

  pages.signs["overlay-1"] = kSilent;
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_FALSE(snip_session_active(*holder));
  EXPECT_FALSE(holder->state->last_heartbeat);
  EXPECT_EQ(pages.destroyed, (std::vector<std::string>{"overlay-1", "overlay-2", "scroll-hud", "scroll-shade"}));
}

TEST(WatchdogCheckTest, AGoneProcessEndsTheSessionAndARecentHeartbeatKeepsIt) {
  auto holder = session_with_heartbeat_age(1s);
  FakePages pages;
  pages.signs["overlay-1"] = kGone;
  WatchdogMemory memory;
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_TRUE(snip_session_active(*holder));

  holder->state->last_heartbeat = std::chrono::steady_clock::now() - 6s;
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_FALSE(snip_session_active(*holder));
}

TEST(WatchdogCheckTest, APageThatNeverStartedLosesItsSessionThoughItsProcessAnswers) {
  auto holder = session_with_heartbeat_age(4s);
  holder->state->ready_overlays = {"overlay-2"};
  FakePages pages;
  pages.signs["overlay-1"] = kAnswering;  // never started, its process answers the pings
  pages.signs["overlay-2"] = kSilent;     // started, then its process stopped
  WatchdogMemory memory;
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_TRUE(snip_session_active(*holder));  // within the threshold

  holder->state->last_heartbeat = std::chrono::steady_clock::now() - 6s;
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_FALSE(snip_session_active(*holder));
  EXPECT_EQ(pages.destroyed, (std::vector<std::string>{"overlay-1", "overlay-2", "scroll-hud", "scroll-shade"}));
}

TEST(WatchdogCheckTest, APageNotStartedByHalfTheSpanIsLoadedAnewOnceAndTheSpanStaysAsItWas) {
  auto holder = session_with_heartbeat_age(2400ms);
  holder->state->ready_overlays = {"overlay-2"};
  FakePages pages;
  pages.signs["overlay-1"] = kAnswering;
  WatchdogMemory memory;
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_TRUE(pages.reloaded.empty());  // not yet half the span

  holder->state->last_heartbeat = std::chrono::steady_clock::now() - 2500ms;
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_EQ(pages.reloaded, (std::vector<std::string>{"overlay-1"}));  // the started page keeps its view
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_EQ(pages.reloaded.size(), 1U);  // once a session
  EXPECT_TRUE(snip_session_active(*holder));

  // The fresh page did not start either: the session ends at the span, not later.
  holder->state->last_heartbeat = std::chrono::steady_clock::now() - 5000ms;
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_FALSE(snip_session_active(*holder));
  EXPECT_EQ(pages.reloaded.size(), 1U);
}

TEST(WatchdogReloadTest, OnlyPagesNotStartedNorReloadedAtHalfTheSpan) {
  const std::vector<std::string> labels{"overlay-1", "overlay-2", "overlay-3"};
  EXPECT_EQ(pages_to_reload(2500ms, 5000ms, labels, {"overlay-2"}, {"overlay-3"}),
            (std::vector<std::string>{"overlay-1"}));
  EXPECT_TRUE(pages_to_reload(2499ms, 5000ms, labels, {}, {}).empty());
  EXPECT_EQ(pages_to_reload(9000ms, 5000ms, labels, {}, {}), labels);
  // A threshold of zero ends the session at once; nothing is loaded anew for it.
  EXPECT_TRUE(pages_to_reload(9000ms, 0ms, labels, {}, {}).empty());
}

TEST(WatchdogCheckTest, TheSessionsOwnDialogHoldsItWhateverThePagesShow) {
  auto holder = session_with_heartbeat_age(30s);
  FakePages pages;
  pages.dialog = true;
  WatchdogMemory memory;
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_TRUE(snip_session_active(*holder));
  // The page then has a full span of its own after the dialog.
  pages.dialog = false;
  ASSERT_TRUE(run_watchdog_check_with(*holder, pages.seams(), memory));
  EXPECT_TRUE(snip_session_active(*holder));
}

}  // namespace
}  // namespace varnel
