/*
 * Checks which monitors are kept when some cover others: the answer lists, in ascending order, the
 * indexes of those that are neither empty nor a container of another kept one.
 */
#include "native/monitor_select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::native {
namespace {

struct Row {
  const char* name;
  std::vector<MonitorBox> monitors;
  std::vector<std::size_t> kept;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class DistinctMonitors : public testing::TestWithParam<Row> {};

TEST_P(DistinctMonitors, KeepsOnlyTheMonitorsThatShowTheirOwnPixels) {
  EXPECT_EQ(distinct_monitors(GetParam().monitors), GetParam().kept);
}

// Boxes are x, y, width and height. The 1920 x 1080 screen contains both 960-wide halves, so only
// the halves stay, wherever it stands in the list. Equal boxes contain each other, and there the
// first one wins.
INSTANTIATE_TEST_SUITE_P(
    Rows, DistinctMonitors,
    testing::Values(
        Row{"single", {{0, 0, 1920, 1080}}, {0}},
        Row{"whole_screen_after_its_halves", {{0, 0, 960, 1080}, {960, 0, 960, 1080}, {0, 0, 1920, 1080}}, {0, 1}},
        Row{"whole_screen_before_its_halves", {{0, 0, 1920, 1080}, {0, 0, 960, 1080}, {960, 0, 960, 1080}}, {1, 2}},
        Row{"equal_monitors_keep_the_first", {{0, 0, 800, 600}, {0, 0, 800, 600}}, {0}},
        Row{"nested_chain_keeps_the_innermost", {{0, 0, 400, 400}, {0, 0, 200, 200}, {0, 0, 100, 100}}, {2}},
        Row{"overlapping_without_containing", {{0, 0, 1000, 800}, {500, 0, 1000, 800}}, {0, 1}},
        Row{"side_by_side", {{-1280, 0, 1280, 1024}, {0, 0, 1920, 1080}}, {0, 1}},
        Row{"empty_monitor_is_dropped_and_contains_nothing", {{0, 0, 0, 0}, {0, 0, 1920, 1080}}, {1}},
        Row{"none", {}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnel::native
