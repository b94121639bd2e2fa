/*
 * Checks the arithmetic that links display positions in points with pixels, where a display's
 * scale is the factor between them. Displays are built by hand as plain values, so no screen is
 * needed. The tests go from display names and order, through cursor and rectangle conversion, to
 * the choice of the display that a region is captured from. Rounding takes halves away from zero,
 * and integer results stop at the 64-bit limits instead of wrapping. Much of this depends on which
 * display holds a point, so edges, gaps and positions off the displays have cases of their own.
 */
#include "src/capture/display_geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace varnel {
namespace {

// The default id suits tests that look at geometry alone; those that check names or order pass
// their own.
ShimDisplay display(double x, double y, double w, double h, double scale, std::uint32_t id = 1) {
  return ShimDisplay{x, y, w, h, scale, id, 0};
}

// Works out the expected fallback id for names whose number is not accepted. The cast matters
// where char is signed: a byte above 127 would otherwise be subtracted.
constexpr std::int64_t byte_sum(std::string_view s) {
  std::int64_t sum = 0;
  for (const char c : s) sum += static_cast<unsigned char>(c);
  return sum;
}

struct IdRow {
  const char* name;
  std::string display_name;
  std::int64_t id;
};
void PrintTo(const IdRow& row, std::ostream* os) { *os << row.name; }

// The id is the number after the last DISPLAY in the name, provided that it runs to the end, fits
// in 64 bits and is not 0. Otherwise it is the sum of the bytes: CG1 gives 67 + 71 + 49 = 187. The
// sum ignores order, so CG12 and CG21 share 237. An empty name would add up to 0 and gets 1.
class DisplayIdFromName : public testing::TestWithParam<IdRow> {};

TEST_P(DisplayIdFromName, Computes) { EXPECT_EQ(display_id_from_name(GetParam().display_name), GetParam().id); }

INSTANTIATE_TEST_SUITE_P(
    Rows, DisplayIdFromName,
    testing::Values(IdRow{"our_names_carry_their_id", "DISPLAY63", 63}, IdRow{"cg1_byte_sum", "CG1", 187},
                    IdRow{"cg12_byte_sum", "CG12", 237}, IdRow{"cg21_same_byte_sum", "CG21", 237},
                    IdRow{"empty_name", "", 1}, IdRow{"display_three", "DISPLAY3", 3},
                    IdRow{"display_zero_falls_back_to_byte_sum", "DISPLAY0", byte_sum("DISPLAY0")},
                    IdRow{"plus_sign", "DISPLAY+7", 7}, IdRow{"minus_sign", "DISPLAY-7", -7},
                    IdRow{"last_occurrence_counts", "DISPLAY1-DISPLAY42", 42},
                    IdRow{"lowest_int64", "DISPLAY-9223372036854775808", INT64_MIN},
                    IdRow{"overflow_falls_back", "DISPLAY9223372036854775808", byte_sum("DISPLAY9223372036854775808")},
                    IdRow{"trailing_text_falls_back", "DISPLAY3a", byte_sum("DISPLAY3a")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DisplaysFromShim, NamesScalesAndSortsByOrigin) {
  const std::vector<ShimDisplay> shim{display(0, 0, 1440, 900, 2, 63), display(-1280, 0, 1280, 1024, 1, 70),
                                      display(0, -600, 800, 600, 0.5, 71)};
  // Order is by x, then by y: -1280 comes first, and of the two displays at x = 0 the one at y =
  // -600 precedes the one at 0. Sizes come out in pixels, so 1440 x 900 at scale 2 becomes 2880 x
  // 1800.
  const auto displays = displays_from_shim(shim);
  ASSERT_EQ(displays.size(), 3u);
  EXPECT_EQ(displays[0], (DisplayInfo{"DISPLAY70", -1280, 0, 1280, 1024, 1.0}));
  // A scale below 1 counts as 1.
  EXPECT_EQ(displays[1], (DisplayInfo{"DISPLAY71", 0, -600, 800, 600, 1.0}));
  EXPECT_EQ(displays[2], (DisplayInfo{"DISPLAY63", 0, 0, 2880, 1800, 2.0}));
}

// Displays with the same origin keep the order they came in; breaking the tie by id would put
// DISPLAY3 first.
TEST(DisplaysFromShim, SortIsStableForEqualOrigins) {
  const std::vector<ShimDisplay> shim{display(0, 0, 100, 100, 1, 5), display(0, 0, 200, 200, 1, 3)};
  const auto displays = displays_from_shim(shim);
  EXPECT_EQ(displays[0].name, "DISPLAY5");
  EXPECT_EQ(displays[1].name, "DISPLAY3");
}

TEST(CursorToPixels, ScalesByTheDisplayUnderTheCursor) {
  const std::vector<ShimDisplay> one{display(0, 0, 1440, 900, 2)};
  // 100.25 * 2 = 200.5 rounds up to 201, so scaling happens before rounding; rounding first would
  // give 200.
  EXPECT_EQ(cursor_to_pixels(one, 100.25, 10.5), (PixelPoint{201, 21}));
  // Off every display: the first display's scale.
  EXPECT_EQ(cursor_to_pixels(one, 2000, 10), (PixelPoint{4000, 20}));
  // Without displays the position is not scaled.
  EXPECT_EQ(cursor_to_pixels({}, 100.5, -3.5), (PixelPoint{101, -4}));
}

struct RectRow {
  const char* name;
  ShimRect points;
  std::optional<Rect> pixels;
};
void PrintTo(const RectRow& row, std::ostream* os) { *os << row.name; }

class PointsRectToPixels : public testing::TestWithParam<RectRow> {};

// A scale-1 display left of a scale-2 display.
const std::vector<ShimDisplay> kMixed{display(0, 0, 1000, 1000, 1), display(1000, 0, 1000, 1000, 2)};

TEST_P(PointsRectToPixels, Converts) { EXPECT_EQ(points_rect_to_pixels(kMixed, GetParam().points), GetParam().pixels); }

INSTANTIATE_TEST_SUITE_P(
    Rows, PointsRectToPixels,
    testing::Values(RectRow{"plain", {10, 20, 30, 40}, Rect{10, 20, 30, 40}},
                    RectRow{"on_the_scale_two_display", {1100, 10, 50, 20}, Rect{2200, 20, 100, 40}},
                    RectRow{"too_thin_on_scale_two", {1100, 10, 0.2, 20}, std::nullopt},
                    RectRow{"thin_but_kept_on_scale_two", {1100, 10, 0.3, 20}, Rect{2200, 20, 1, 40}},
                    // Origin on the scale-1 display, centre on the scale-2 one.
                    RectRow{
                        "straddling_takes_origin_and_size_scales_apart", {900, 0, 400, 100}, Rect{900, 0, 800, 200}},
                    RectRow{"halves_round_away_from_zero", {0.5, 1.5, 2.5, 3.5}, Rect{1, 2, 3, 4}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MoveCursorTarget, RoundsTheDeltasAwayFromZero) {
  const std::vector<ShimDisplay> one{display(0, 0, 1920, 1080, 1)};
  const auto right = move_cursor_target(one, {100, 100}, 0.5, 0);
  EXPECT_DOUBLE_EQ(right.x, 101);
  // The delta is rounded by itself, -0.5 to -1, before it is added. Rounding the sum instead would
  // take 99.5 back to 100 and lose the step to the left.
  const auto left = move_cursor_target(one, {100, 100}, -0.5, 0);
  EXPECT_DOUBLE_EQ(left.x, 99);
  const auto still = move_cursor_target(one, {100, 100}, 0.49, -0.49);
  EXPECT_DOUBLE_EQ(still.x, 100);
  EXPECT_DOUBLE_EQ(still.y, 100);
}

TEST(MoveCursorTarget, DividesByTheScaleOfTheDisplayHoldingTheTargetPixel) {
  // The scale-2 display spans pixels 2000..3999 horizontally.
  const auto target = move_cursor_target(kMixed, {2998, 100}, 3, 0);
  // The target pixel is 2998 + 3 = 3001, on the scale-2 display, and 3001 / 2 = 1500.5. The result
  // is in points and keeps its fraction.
  EXPECT_DOUBLE_EQ(target.x, 1500.5);
  EXPECT_DOUBLE_EQ(target.y, 50);
}

TEST(MoveCursorTarget, HugeMovesStopAtTheLimitsInsteadOfOverflowing) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<ShimDisplay> one{display(0, 0, 1920, 1080, 1)};
  // Converting a double beyond the 64-bit range to an integer is undefined in C++, so the limit
  // has to apply before the conversion.
  const auto far = move_cursor_target(one, {100, 100}, 1.7e308, -1.7e308);
  EXPECT_DOUBLE_EQ(far.x, static_cast<double>(kMax));
  EXPECT_DOUBLE_EQ(far.y, static_cast<double>(kMin));
  // 9.2e18 still fits in 64 bits, so here it is the addition to the position that has to saturate.
  const auto edge = move_cursor_target(one, {kMax - 5, kMin + 5}, 9.2e18, -9.2e18);
  EXPECT_DOUBLE_EQ(edge.x, static_cast<double>(kMax));
  EXPECT_DOUBLE_EQ(edge.y, static_cast<double>(kMin));
  // A delta that is not a number counts as no movement.
  const auto nan = move_cursor_target(one, {100, 100}, std::numeric_limits<double>::quiet_NaN(), 0);
  EXPECT_DOUBLE_EQ(nan.x, 100);
}

TEST(SaturatingArithmetic, HoldsAtTheLimits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturating_add(kMax, 1), kMax);
  EXPECT_EQ(saturating_add(kMin, -1), kMin);
  // Operands of opposite sign cannot overflow, so the exact sum is expected.
  EXPECT_EQ(saturating_add(kMax, kMin), -1);
  EXPECT_EQ(saturating_sub(kMin, 1), kMin);
  EXPECT_EQ(saturating_sub(kMax, -1), kMax);
  // The negative range reaches one further than the positive, so the negation of kMin does not fit
  // and stops at kMax; multiplying by -1 below meets the same limit.
  EXPECT_EQ(saturating_sub(0, kMin), kMax);
  EXPECT_EQ(saturating_mul(kMax, 2), kMax);
  EXPECT_EQ(saturating_mul(kMin, 2), kMin);
  EXPECT_EQ(saturating_mul(kMin, -1), kMax);
  EXPECT_EQ(saturating_mul(-3, 4), -12);
  EXPECT_EQ(round_half_away(1e300), kMax);
  EXPECT_EQ(round_half_away(-1e300), kMin);
}

// The last argument tells whether the position is in pixels or in points, which is why x = 2000
// gives two different answers. A position off the displays takes the first display's scale, and an
// empty list gives 1.
TEST(ScaleAt, EdgesAndFallbacks) {
  EXPECT_DOUBLE_EQ(scale_at(kMixed, 999.9, 0, false), 1.0);
  EXPECT_DOUBLE_EQ(scale_at(kMixed, 1000, 0, false), 2.0);  // left edge inclusive
  EXPECT_DOUBLE_EQ(scale_at(kMixed, 2000, 0, false), 1.0);  // right edge exclusive: the first display
  EXPECT_DOUBLE_EQ(scale_at(kMixed, 2000, 0, true), 2.0);   // in pixels the second display starts at 2000
  EXPECT_DOUBLE_EQ(scale_at({}, 5, 5, false), 1.0);
  // A scale of 0 is read as 1, so dividing by the result stays possible.
  const std::vector<ShimDisplay> broken{display(0, 0, 100, 100, 0)};
  EXPECT_DOUBLE_EQ(scale_at(broken, 5, 5, false), 1.0);
}

struct ChooseRow {
  const char* name;
  Rect region;
  // An index into kThree, counted from 0, so 1 means DISPLAY2.
  std::size_t display;
};
void PrintTo(const ChooseRow& row, std::ostream* os) { *os << row.name; }

// The display holding the region's centre is chosen. If none holds it, the largest overlap
// decides, with the later display winning a tie, and a region that touches nothing goes to index
// 0.
class ChooseCaptureDisplay : public testing::TestWithParam<ChooseRow> {};

// Two 1000 x 1000 displays side by side and one below the first with a gap.
const std::vector<DisplayInfo> kThree{{"DISPLAY1", 0, 0, 1000, 1000, 1.0},
                                      {"DISPLAY2", 1000, 0, 1000, 1000, 1.0},
                                      {"DISPLAY3", 0, 1100, 1000, 1000, 1.0}};

TEST_P(ChooseCaptureDisplay, Chooses) {
  EXPECT_EQ(choose_capture_display(kThree, GetParam().region), GetParam().display);
}

// In larger_overlap_wins the region spans y 900 to 1140 and its centre, 1020, falls in the gap. It
// covers 100 rows of the first display and 40 of the third, so the first wins.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChooseCaptureDisplay,
    testing::Values(ChooseRow{"centre_on_second", {1200, 100, 100, 100}, 1},
                    ChooseRow{"centre_wins_over_overlap", {500, 0, 1001, 10}, 1},  // centre x = 500 + 500 = 1000
                    // Centre in the gap between display 1 and 3; overlaps of 100 x 100 each: the later one wins.
                    ChooseRow{"equal_overlaps_take_the_later", {400, 950, 100, 200}, 2},
                    ChooseRow{"larger_overlap_wins", {400, 900, 100, 240}, 0},
                    ChooseRow{"outside_everything_takes_the_first", {5000, 5000, 10, 10}, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// An empty list has no index to give, unlike a region outside the displays, which still gets 0.
TEST(ChooseCaptureDisplay, NoDisplays) { EXPECT_EQ(choose_capture_display({}, Rect{0, 0, 1, 1}), std::nullopt); }

TEST(Intersect, OverlapAndTouching) {
  EXPECT_EQ(intersect(Rect{0, 0, 10, 10}, Rect{5, 5, 10, 10}), (Rect{5, 5, 5, 5}));
  // Rectangles that share just an edge have no common area, and the result is nullopt, not a
  // rectangle of width 0.
  EXPECT_EQ(intersect(Rect{0, 0, 10, 10}, Rect{10, 0, 10, 10}), std::nullopt);
  EXPECT_EQ(intersect(Rect{-100, -50, 400, 300}, Rect{0, 0, 960, 1080}), (Rect{0, 0, 300, 250}));
}

TEST(Intersect, ExtremeRectanglesSaturate) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(intersect(Rect{kMax - 1, kMax - 1, kMax, kMax}, Rect{0, 0, 960, 1080}), std::nullopt);
  // kMin + kMax is -1, so this rectangle ends left of and above the origin and misses the screen
  // without any overflow.
  EXPECT_EQ(intersect(Rect{kMin, kMin, kMax, kMax}, Rect{0, 0, 960, 1080}), std::nullopt);
  EXPECT_EQ(intersect(Rect{-5, -5, kMax, kMax}, Rect{0, 0, 960, 1080}), (Rect{0, 0, 960, 1080}));
  EXPECT_EQ(intersect(Rect{kMin, kMin, kMax, kMax}, Rect{kMin, kMin, kMax, kMax}), (Rect{kMin, kMin, kMax, kMax}));
  EXPECT_EQ(choose_capture_display(kThree, Rect{kMax - 10, kMax - 10, kMax, kMax}), 0u);
  // The centre lies far beyond the displays, so overlap decides, and the region covers the three
  // of them completely.
  EXPECT_EQ(choose_capture_display(kThree, Rect{-10, -10, kMax, kMax}), 2u);  // the later of equal (full) overlaps
  EXPECT_EQ(choose_capture_display(kThree, Rect{kMin, kMin, kMax, kMax}), 0u);
}

}  // namespace
}  // namespace varnel
