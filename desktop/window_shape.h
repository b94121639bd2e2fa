#pragma once

#include <vector>

namespace desktop {

// One rectangle of a window shape, in the window's logical pixels; x and y inclusive, width and height > 0.
struct ShapeRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ShapeRect&) const = default;
};

// The rectangle width x height with its four corners rounded by `radius` (clamped to half the shorter side), as
// disjoint rectangles: one row per corner scan line and one block for the straight middle. A pixel belongs to the
// shape when its centre lies inside the rounded rectangle. Empty for an empty size; the plain rectangle for a
// radius of 0 or less. Any thread.
std::vector<ShapeRect> rounded_rect_shape(int width, int height, double radius);

}  // namespace desktop
