/*
 * Checks how a snip command picks its source and its destination. A requested rectangle first
 * chooses one display, then is cut to that display's bounds; the later tests decide between file,
 * clipboard and refusal, and build the path that is reported.
 */
#include "src/cli/cli_snip.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnel::cli {
namespace {

// Two 960x1080 monitors side by side, a third right below the second and a fourth lower down on the left, which
// leaves a gap below the first.
const std::vector<DisplayInfo> kDisplays = {{"DISPLAY1", 0, 0, 960, 1080, 1.0},
                                            {"DISPLAY2", 960, 0, 960, 1080, 1.0},
                                            {"DISPLAY3", 960, 1080, 960, 540, 1.0},
                                            {"DISPLAY4", 0, 1200, 960, 300, 1.0}};

struct ChoiceRow {
  const char* name;
  std::optional<CliRect> rect;
  std::size_t display;
  std::optional<Rect> region;
};

void PrintTo(const ChoiceRow& row, std::ostream* os) { *os << row.name; }

class SnipRegionTest : public testing::TestWithParam<ChoiceRow> {};

TEST_P(SnipRegionTest, ChoosesTheDisplayAndCutsTheRegion) {
  const ChoiceRow& row = GetParam();
  const std::optional<std::size_t> chosen = choose_snip_display(kDisplays, row.rect);
  // Stops the test on a wrong or missing choice, before the index is used below.
  ASSERT_EQ(chosen, row.display);
  EXPECT_EQ(snip_region(kDisplays[*chosen], row.rect), row.region);
}

// In the largest-overlap row the corner (800, 1100) falls in the gap. The rectangle covers 240x300
// pixels of the third display and 160x200 of the fourth, so index 2 wins and the region starts at
// x 960. With nothing overlapped, the first display is still chosen but the region is empty. The
// saturated row leaves 1920 - 1500 = 420 columns and 1080 - 10 = 1070 rows.
INSTANTIATE_TEST_SUITE_P(
    Rows, SnipRegionTest,
    testing::Values(ChoiceRow{"no_rect_is_the_whole_first_display", std::nullopt, 0, Rect{0, 0, 960, 1080}},
                    ChoiceRow{"corner_on_the_second_display", CliRect{1000, 100, 300, 200}, 1,
                              Rect{1000, 100, 300, 200}},
                    ChoiceRow{"first_pixel_of_the_second_display", CliRect{960, 0, 5, 5}, 1, Rect{960, 0, 5, 5}},
                    ChoiceRow{"last_pixel_of_the_first_display", CliRect{959, 1079, 5, 5}, 0, Rect{959, 1079, 1, 1}},
                    ChoiceRow{"spanning_two_is_cut_at_the_edge", CliRect{900, 10, 200, 50}, 0, Rect{900, 10, 60, 50}},
                    ChoiceRow{"corner_in_no_display_takes_the_largest_overlap", CliRect{800, 1100, 400, 300}, 2,
                              Rect{960, 1100, 240, 300}},
                    ChoiceRow{"outside_everything_has_no_region", CliRect{5000, 5000, 10, 10}, 0, std::nullopt},
                    ChoiceRow{"saturated_size_does_not_overflow", CliRect{1500, 10, INT64_MAX, INT64_MAX}, 1,
                              Rect{1500, 10, 420, 1070}}),
    [](const testing::TestParamInfo<ChoiceRow>& row) { return std::string(row.param.name); });

TEST(SnipRegionTest, NoDisplaysNoChoice) { EXPECT_EQ(choose_snip_display({}, std::nullopt), std::nullopt); }

TEST(SnipTargetTest, OutAndClipboardDecideTheFile) {
  // One object is changed step by step, so each expectation depends on the assignments before it.
  // An empty out is refused only while the clipboard is off.
  SnipCli snip;
  EXPECT_EQ(snip_target(snip).file, "screenshot.png");
  snip.clipboard = true;
  EXPECT_EQ(snip_target(snip).file, std::nullopt);
  snip.out = "";
  EXPECT_FALSE(snip_target(snip).refused);
  snip.clipboard = false;
  EXPECT_TRUE(snip_target(snip).refused);
  snip.out = "a.png";
  EXPECT_EQ(snip_target(snip).file, "a.png");
}

TEST(SnipTargetTest, SavedPathJoinsRelativeFilesToTheWorkingDirectory) {
  EXPECT_EQ(saved_path("a.png", std::filesystem::path("/w")), "/w/a.png");
  EXPECT_EQ(saved_path("/abs/a.png", std::filesystem::path("/w")), "/abs/a.png");
  EXPECT_EQ(saved_path("a.png", std::nullopt), "a.png");
  // The match is exact in case, so JPG is not taken as JPEG here.
  EXPECT_TRUE(wants_jpeg("jpg") && wants_jpeg("jpeg") && !wants_jpeg("JPG") && !wants_jpeg("png"));
}

}  // namespace
}  // namespace varnel::cli
