/*
 * Checks the arithmetic that places, resizes and times out the tray menu window, and the pixels of
 * the tray icon. The placement, resized-top and staleness functions get all their input as plain
 * numbers. The heartbeat is shared state instead: resize_tray_menu moves the value that
 * tray_menu_heartbeat returns, so that test compares it before and after the call. Positions and
 * current sizes are in physical pixels, while the new height given to a resize is logical and gets
 * multiplied by the scale.
 */
#include "src/app/tray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace {

using varnel::MonitorGeometry;
using varnel::ScreenPoint;
using varnel::WindowPosition;

struct PlacementRow {
  // It also becomes part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  ScreenPoint cursor;
  // With nullopt the cursor position is used with no edge checks, even at {1910, 1075}.
  std::optional<MonitorGeometry> monitor;
  std::uint32_t width;
  std::uint32_t height;
  WindowPosition expected;
};
// GoogleTest finds this by argument-dependent lookup; without it a failure would dump the struct's
// bytes.
void PrintTo(const PlacementRow& row, std::ostream* os) { *os << row.name; }

class TrayMenuPlacement : public ::testing::TestWithParam<PlacementRow> {};

TEST_P(TrayMenuPlacement, PlacesTheTopLeftCorner) {
  const auto& row = GetParam();
  EXPECT_EQ(varnel::tray_menu_position(row.cursor, row.monitor, row.width, row.height), row.expected);
}

// Left, top, width, height, scale. The lowest top that still opens downward is 1080 - 48 - 314 =
// 718 here; at scale 2 the margin doubles, giving 2160 - 96 - 628 = 1436.
const MonitorGeometry kFullHd{0, 0, 1920, 1080, 1};
// A left edge other than 0 shows that the right limit is left plus width: 1920 + 1280 = 3200.
const MonitorGeometry kRightOfIt{1920, 0, 1280, 1024, 1};
const MonitorGeometry kHiDpi{0, 0, 3840, 2160, 2};

// The 4 px gap at the right comes in only once the menu overflows: 1628 + 292 = 1920 stays, while
// 1910 + 292 = 2202 moves back to 1624. The 8 px gap above the cursor does not grow with the
// scale: 1500 - 628 - 8 = 864.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayMenuPlacement,
    ::testing::Values(PlacementRow{"at_the_cursor", {300, 200}, kFullHd, 292, 314, {300, 200}},
                      PlacementRow{"ten_px_from_right_edge", {1910, 200}, kFullHd, 292, 314, {1920 - 292 - 4, 200}},
                      PlacementRow{"fits_exactly_on_the_right", {1628, 200}, kFullHd, 292, 314, {1628, 200}},
                      PlacementRow{"near_the_bottom_opens_above", {300, 800}, kFullHd, 292, 314, {300, 800 - 314 - 8}},
                      PlacementRow{
                          "exactly_at_the_bottom_limit", {300, 1080 - 48 - 314}, kFullHd, 292, 314, {300, 718}},
                      PlacementRow{"one_px_past_the_limit", {300, 719}, kFullHd, 292, 314, {300, 719 - 314 - 8}},
                      PlacementRow{"bottom_right_corner", {1915, 1075}, kFullHd, 292, 314, {1624, 1075 - 322}},
                      PlacementRow{"second_monitor_right_edge", {3190, 100}, kRightOfIt, 292, 314, {3200 - 296, 100}},
                      PlacementRow{"scale_two_bottom_margin", {1000, 1500}, kHiDpi, 584, 628, {1000, 1500 - 628 - 8}},
                      PlacementRow{"scale_two_inside_margin", {1000, 1436}, kHiDpi, 584, 628, {1000, 1436}},
                      PlacementRow{"no_monitor_no_adjustment", {1910, 1075}, std::nullopt, 292, 314, {1910, 1075}},
                      PlacementRow{"fraction_truncates_toward_zero", {10.9, -3.7}, std::nullopt, 292, 314, {10, -3}}),
    [](const auto& row) { return std::string(row.param.name); });

// The new top is top + old height - new height * scale, which holds the bottom still: 500 + 628 -
// 354 * 2 = 420.
TEST(TrayMenuResize, KeepsTheBottomEdge) {
  EXPECT_EQ(varnel::tray_menu_resized_top(500, 628, 314, 2), std::nullopt);    // same height: no move
  EXPECT_EQ(varnel::tray_menu_resized_top(500, 628, 354, 2), 420);             // 40 taller at scale 2: 80 px up
  EXPECT_EQ(varnel::tray_menu_resized_top(500, 314, 300, 1), 514);             // shorter: top moves down
  EXPECT_EQ(varnel::tray_menu_resized_top(500, 314, 313.6, 1), std::nullopt);  // under half a pixel
  EXPECT_EQ(varnel::tray_menu_resized_top(-32000, 314, 280, 1), -31966);
}

TEST(TrayMenuHeartbeat, StaleOnlyWithoutHeartbeatAndWithoutRebuild) {
  // The last report is older than the show and the two counters agree, so nothing excuses the
  // silence.
  EXPECT_TRUE(varnel::tray_menu_stale(999, 1000, 4, 4));
  EXPECT_FALSE(varnel::tray_menu_stale(1000, 1000, 4, 4));  // a report in the same millisecond counts
  EXPECT_FALSE(varnel::tray_menu_stale(1500, 1000, 4, 4));
  EXPECT_FALSE(varnel::tray_menu_stale(999, 1000, 5, 4));  // rebuilt after the show: that check does nothing
}

TEST(TrayMenuResize, RefusesSizesThatAreNotFiniteOrPositiveButCountsTheHeartbeat) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The first element names the type, which lets the others be bare braces.
  for (auto [w, h] : {std::pair{nan, 300.0}, {292.0, inf}, {0.0, 300.0}, {292.0, -1.0}, {-inf, 300.0}}) {
    const auto before = varnel::tray_menu_heartbeat();
    // The check below wants a strictly larger heartbeat, so the millisecond clock has to move on
    // first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto result = varnel::resize_tray_menu("tray-menu", w, h);
    ASSERT_FALSE(result) << w << "x" << h;
    EXPECT_EQ(result.error(), "invalid tray menu size");
    EXPECT_GT(varnel::tray_menu_heartbeat(), before);
  }
}

TEST(TrayIconArtwork, IsTheIconDrawnAtTheSizeAsked) {
  // The SVG is drawn on a 64-unit grid: at 256 pixels a unit is 4 pixels.
  const int size = 256;
  const auto rgba = varnel::tray_icon_artwork(size);
  // This has to stop the test on a wrong size, because the lookups below index into the buffer.
  ASSERT_EQ(rgba.size(), static_cast<std::size_t>(size * size * 4));
  auto at = [&](int x, int y) {
    const auto* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(2, 2)[3], 0);  // transparent outside the rounded screen
  EXPECT_EQ(at(253, 253)[3], 0);
  const auto screen = at(128, 30);  // the blue screen above the selection
  EXPECT_EQ(screen[3], 255);
  EXPECT_GT(screen[2], 200);
  EXPECT_LT(screen[0], 100);
  // Pixel (44, 68) is unit (11, 17) of the drawing.
  EXPECT_EQ(at(44, 68), (std::array<int, 4>{255, 255, 255, 255}));       // a corner mark
  EXPECT_EQ(at(152, 108), (std::array<int, 4>{0xff, 0xb0, 0x20, 255}));  // the picture's sun
  const auto picture = at(80, 88);
  EXPECT_GT(picture[0], 240);  // the picture's light sky
  for (const int small : {16, 22, 48}) {
    EXPECT_EQ(varnel::tray_icon_artwork(small).size(), static_cast<std::size_t>(small * small * 4)) << small;
  }
}

TEST(TrayMenuSpecValues, MatchTheWindowThePageDraws) {
  EXPECT_EQ(varnel::kTrayMenuSpec.label, "tray-menu");
  EXPECT_EQ(varnel::kTrayMenuSpec.url, "/tray-menu/index.html");
  EXPECT_EQ(varnel::kTrayMenuSpec.width, 292);
  EXPECT_EQ(varnel::kTrayMenuSpec.height, 314);
}

}  // namespace
