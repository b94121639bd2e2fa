/*
 * Paints the rectangles returned by rounded_rect_shape onto a grid of per-pixel counters, then
 * judges the shape from that grid rather than from the rectangle list. The parameterised test
 * checks overlap, mirror symmetry, edge pixels and total area for several sizes and radii. Two
 * plain tests pin down the exact result for empty windows and a NaN radius.
 */
#include "desktop/window_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

struct ShapeRow {
  const char* name;
  int width;
  int height;
  double radius;
};
// Googletest finds this overload by argument lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const ShapeRow& row, std::ostream* os) { *os << row.name; }

// How often each pixel of the window is covered by the shape's rectangles.
std::vector<int> coverage(const ShapeRow& row, const std::vector<desktop::ShapeRect>& rects) {
  std::vector<int> cells(static_cast<std::size_t>(row.width) * row.height, 0);
  for (const auto& r : rects) {
    EXPECT_GT(r.width, 0);
    EXPECT_GT(r.height, 0);
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.width, row.width);
    EXPECT_LE(r.y + r.height, row.height);
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) ++cells[static_cast<std::size_t>(y) * row.width + x];
    }
  }
  return cells;
}

class RoundedRectShape : public ::testing::TestWithParam<ShapeRow> {};

TEST_P(RoundedRectShape, CoversTheRoundedRectangleOnceAndSymmetrically) {
  const auto& row = GetParam();
  const auto cells = coverage(row, desktop::rounded_rect_shape(row.width, row.height, row.radius));
  // Same row-major index as in coverage(): y * width + x.
  const auto at = [&](int x, int y) { return cells[static_cast<std::size_t>(y) * row.width + x]; };
  int area = 0;
  for (int y = 0; y < row.height; ++y) {
    for (int x = 0; x < row.width; ++x) {
      ASSERT_LE(at(x, y), 1) << "pixel covered twice at " << x << "," << y;
      EXPECT_EQ(at(x, y), at(row.width - 1 - x, y)) << "left/right at " << x << "," << y;
      EXPECT_EQ(at(x, y), at(x, row.height - 1 - y)) << "top/bottom at " << x << "," << y;
      area += at(x, y);
    }
  }
  // A radius is limited to half the shorter side: 14 in a 60x9 window becomes 4.5, and -3 becomes
  // 0.
  const double r = std::max(0.0, std::min({row.radius, row.width / 2.0, row.height / 2.0}));
  // The middle of every edge belongs to the window; the outermost corner pixel does once the radius is a pixel.
  EXPECT_EQ(at(row.width / 2, 0), 1);
  EXPECT_EQ(at(0, row.height / 2), 1);
  EXPECT_EQ(at(0, 0), r >= 1 ? 0 : 1);
  // Rounding removes (4 - pi) * r^2 from the full rectangle. For 292x299 with radius 14 that is
  // 87308 - 168, about 87140 pixels, with a tolerance of about 48 for the stepped corners.
  const double exact = row.width * row.height - (4 - std::numbers::pi) * r * r;
  EXPECT_NEAR(area, exact, 2 * std::numbers::pi * r / 2 + 4) << "area of the rounded rectangle";
}

INSTANTIATE_TEST_SUITE_P(Shapes, RoundedRectShape,
                         ::testing::Values(ShapeRow{"tray_card", 292, 299, 14}, ShapeRow{"square_corners", 40, 30, 0},
                                           ShapeRow{"negative_radius_is_square", 40, 30, -3},
                                           ShapeRow{"fractional_radius", 50, 21, 3.5},
                                           ShapeRow{"radius_clamped_to_half_the_height", 60, 9, 14},
                                           ShapeRow{"odd_circle", 9, 9, 4.5}, ShapeRow{"one_pixel_high", 10, 1, 5}));

TEST(RoundedRectShape, EmptyForAnEmptyWindow) {
  EXPECT_TRUE(desktop::rounded_rect_shape(0, 10, 4).empty());
  EXPECT_TRUE(desktop::rounded_rect_shape(10, -1, 4).empty());
}

TEST(RoundedRectShape, NotANumberRadiusIsSquare) {
  EXPECT_EQ(desktop::rounded_rect_shape(8, 6, std::nan("")), (std::vector<desktop::ShapeRect>{{0, 0, 8, 6}}));
}

}  // namespace
