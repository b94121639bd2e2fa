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

struct VerdictRow {
  const char* name;
  std::chrono::milliseconds heartbeat_age;
  std::vector<std::optional<PageSigns>> pages;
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
        VerdictRow{"recent_heartbeat", 4999ms, {kSilent}, false, WatchdogVerdict::Alive},
        VerdictRow{"late_heartbeat_answering_process", 6000ms, {kAnswering}, false, WatchdogVerdict::Slow},
        VerdictRow{"late_heartbeat_silent_process", 6000ms, {kSilent}, false, WatchdogVerdict::Stuck},
        VerdictRow{
            "silent_just_under_the_limit", 6000ms, {PageSigns{4999ms, 0ms, false}}, false, WatchdogVerdict::Slow},
        VerdictRow{"long_task_of_a_running_process", 25000ms, {kWorking}, false, WatchdogVerdict::Slow},
        VerdictRow{"script_running_without_end", 60000ms, {kRunaway}, false, WatchdogVerdict::Stuck},
        VerdictRow{"process_gone", 6000ms, {kGone}, false, WatchdogVerdict::Stuck},
        VerdictRow{"one_of_two_answers", 6000ms, {kSilent, kAnswering}, false, WatchdogVerdict::Slow},
        VerdictRow{"engine_tells_nothing", 6000ms, {std::nullopt, std::nullopt}, false, WatchdogVerdict::Stuck},
        VerdictRow{"no_window_yet", 6000ms, {}, false, WatchdogVerdict::Stuck},
        VerdictRow{"stall_hook_hears_no_engine", 6000ms, {kAnswering}, true, WatchdogVerdict::Stuck},
        VerdictRow{"stall_hook_recent_heartbeat", 10ms, {}, true, WatchdogVerdict::Alive}),
    [](const auto& row) { return std::string(row.param.name); });

// Windows by label with what the engine tells of them; records the windows destroyed.
struct FakePages {
  std::mutex mutex;
  std::map<std::string, std::optional<PageSigns>> signs;
  std::vector<std::string> destroyed;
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
    p.page_signs = [this](const std::string& label) -> std::optional<PageSigns> {
      const std::lock_guard lock(mutex);
      const auto it = signs.find(label);
      return it == signs.end() ? std::nullopt : it->second;
    };
    return p;
  }
};

std::shared_ptr<SnipStateHolder> session_with_heartbeat_age(std::chrono::milliseconds age) {
  auto holder = new_snip_state_holder();
  SnipState& s = *holder->state;
  s.active = true;
  s.last_heartbeat = std::chrono::steady_clock::now() - age;
  s.overlay_labels = {"overlay-1", "overlay-2"};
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
