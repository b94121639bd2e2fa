/*
 * Checks which windows window_listed accepts, one fact at a time. Each row starts from the same
 * facts of an acceptable window, changes at most one through a callback and states the answer
 * expected. The row without a change gives the refusing rows their meaning: it shows that the base
 * facts pass, so a refusal comes from the changed fact.
 */
#include "native/window_filter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace varnel::native {
namespace {

constexpr std::uint32_t kOwnPid = 4242;

// Fields not set here keep their WindowFacts defaults, so the unchanged row also checks that those
// let a window through. The pid must differ from kOwnPid, or the base window would count as our
// own.
WindowFacts normal() {
  WindowFacts w;
  w.viewable = true;
  w.pid = 1000;
  w.width = 300;
  w.height = 200;
  return w;
}

struct Row {
  const char* name;
  std::function<void(WindowFacts&)> change;
  bool listed;
};
// gtest finds this by argument-dependent lookup and shows the row's name in a failure message.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class WindowListed : public testing::TestWithParam<Row> {};

TEST_P(WindowListed, Decides) {
  auto facts = normal();
  GetParam().change(facts);
  EXPECT_EQ(window_listed(facts, kOwnPid), GetParam().listed);
}

// Opacity refuses at 0 and already passes at 1; a missing pid does not count as our own.
INSTANTIATE_TEST_SUITE_P(
    Rows, WindowListed,
    testing::Values(Row{"normal_window", [](WindowFacts&) {}, true},
                    Row{"unmapped", [](WindowFacts& w) { w.viewable = false; }, false},
                    Row{"input_only", [](WindowFacts& w) { w.input_only = true; }, false},
                    Row{"override_redirect", [](WindowFacts& w) { w.override_redirect = true; }, false},
                    Row{"desktop_or_dock", [](WindowFacts& w) { w.desktop_or_dock = true; }, false},
                    Row{"hidden", [](WindowFacts& w) { w.hidden = true; }, false},
                    Row{"fully_transparent", [](WindowFacts& w) { w.opacity = 0; }, false},
                    Row{"barely_opaque", [](WindowFacts& w) { w.opacity = 1; }, true},
                    Row{"our_own", [](WindowFacts& w) { w.pid = kOwnPid; }, false},
                    Row{"no_pid", [](WindowFacts& w) { w.pid.reset(); }, true},
                    Row{"zero_width", [](WindowFacts& w) { w.width = 0; }, false},
                    Row{"zero_height", [](WindowFacts& w) { w.height = 0; }, false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnel::native
