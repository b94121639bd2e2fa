/*
 * Checks which action a window event leads to, given the window's label, the kind of event and two
 * settings. The handler reaches the rest of the program only through the callbacks in
 * WindowEventSeams, so each test fills in lambdas that record a call or answer a question. The
 * table compares the whole list of recorded calls, which also catches an extra or repeated action.
 */
#include "src/app/lib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/window.h"

namespace varnel {
namespace {

using desktop::WindowEventKind;

struct EventRow {
  const char* name;
  const char* label;
  WindowEventKind kind;
  // Suppresses the overlay's blur watcher, but not the hiding of the tray menu, whose blur row
  // sets it to true.
  bool test_mode;
  bool cancel_on_blur;
  // An empty list means that the event must be ignored.
  std::vector<std::string> expected;
};

void PrintTo(const EventRow& row, std::ostream* os) { *os << row.name; }

class WindowEventTest : public testing::TestWithParam<EventRow> {};

TEST_P(WindowEventTest, FollowsTheRules) {
  const EventRow& row = GetParam();
  std::vector<std::string> calls;
  WindowEventSeams seams;
  // The lambdas hold references to calls and row, which outlive the handler's call below.
  seams.hide_tray_menu = [&] { calls.push_back("hide-tray-menu"); };
  seams.pin_host_closed = [&] { calls.push_back("pin-host-closed"); };
  seams.start_blur_watcher = [&] { calls.push_back("watcher"); };
  seams.test_mode = [&] { return row.test_mode; };
  seams.cancel_on_blur = [&] { return row.cancel_on_blur; };
  handle_window_event_with(desktop::WindowEvent{row.label, row.kind}, seams);
  EXPECT_EQ(calls, row.expected);
}

// An overlay is known by the case-sensitive prefix "overlay-", dash included: "overlay-" alone
// counts, "overlay" and "Overlay-7" do not. For pin-host only Destroyed matters; a close request
// is no proof that the window is gone.
INSTANTIATE_TEST_SUITE_P(
    Rows, WindowEventTest,
    testing::Values(
        EventRow{"overlay_blur_starts_watcher", "overlay-7", WindowEventKind::FocusLost, false, true, {"watcher"}},
        EventRow{"bare_overlay_prefix_counts", "overlay-", WindowEventKind::FocusLost, false, true, {"watcher"}},
        EventRow{"overlay_blur_in_test_mode", "overlay-7", WindowEventKind::FocusLost, true, true, {}},
        EventRow{"overlay_blur_without_cancel_on_blur", "overlay-7", WindowEventKind::FocusLost, false, false, {}},
        EventRow{"seven_letter_overlay_label", "overlay", WindowEventKind::FocusLost, false, true, {}},
        EventRow{"overlay_focus_gained", "overlay-7", WindowEventKind::FocusGained, false, true, {}},
        EventRow{"overlay_destroyed", "overlay-7", WindowEventKind::Destroyed, false, true, {}},
        EventRow{"overlay_prefix_case", "Overlay-7", WindowEventKind::FocusLost, false, true, {}},
        EventRow{"tray_menu_blur_hides", "tray-menu", WindowEventKind::FocusLost, true, true, {"hide-tray-menu"}},
        EventRow{"tray_menu_focus_gained", "tray-menu", WindowEventKind::FocusGained, false, true, {}},
        EventRow{"tray_menu_destroyed", "tray-menu", WindowEventKind::Destroyed, false, true, {}},
        EventRow{"pin_host_destroyed", "pin-host", WindowEventKind::Destroyed, false, true, {"pin-host-closed"}},
        EventRow{"pin_host_close_request", "pin-host", WindowEventKind::CloseRequested, false, true, {}},
        EventRow{"pin_host_blur", "pin-host", WindowEventKind::FocusLost, false, true, {}},
        EventRow{"settings_close_request", "settings", WindowEventKind::CloseRequested, false, true, {}},
        EventRow{"settings_blur", "settings", WindowEventKind::FocusLost, false, true, {}}),
    [](const testing::TestParamInfo<EventRow>& row) { return std::string(row.param.name); });

// The table's suite is registered as Rows/WindowEventTest, so this plain TEST can share the name
// without mixing fixtures. The two callbacks left unset belong to the tray menu and pin-host
// paths, which an overlay label does not take.
TEST(WindowEventTest, EveryOverlayBlurStartsItsOwnWatcher) {
  int watchers = 0;
  WindowEventSeams seams;
  seams.start_blur_watcher = [&] { ++watchers; };
  seams.test_mode = [] { return false; };
  seams.cancel_on_blur = [] { return true; };
  for (int i = 0; i < 3; ++i) {
    handle_window_event_with(desktop::WindowEvent{"overlay-1", WindowEventKind::FocusLost}, seams);
  }
  // Three blurs of the same label give three watchers: the handler does not merge them.
  EXPECT_EQ(watchers, 3);
}

}  // namespace
}  // namespace varnel
