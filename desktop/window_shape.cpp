#include "desktop/window_shape.h"

#include <algorithm>
#include <cmath>

namespace desktop {

std::vector<ShapeRect> rounded_rect_shape(int width, int height, double radius) {
  if (width <= 0 || height <= 0) return {};
  const double r = std::min({std::isfinite(radius) ? radius : 0.0, width / 2.0, height / 2.0});
  const int band = r > 0 ? static_cast<int>(std::ceil(r)) : 0;
  if (band == 0) return {ShapeRect{0, 0, width, height}};
  std::vector<ShapeRect> rows;
  // The inset of scan line y (0 = outermost) from either side: where the corner circle meets the line's centre.
  const auto inset_of = [r](int y) {
    const double dy = r - (y + 0.5);
    if (dy <= 0) return 0;
    const double dx = r - std::sqrt(std::max(0.0, r * r - dy * dy));
    return static_cast<int>(std::round(dx));
  };
  for (int y = 0; y < band; ++y) {
    const int inset = inset_of(y);
    const int w = width - 2 * inset;
    if (w <= 0) continue;
    rows.push_back({inset, y, w, 1});
  }
  if (height - 2 * band > 0) rows.push_back({0, band, width, height - 2 * band});
  for (int y = band - 1; y >= 0; --y) {
    if (height - 1 - y < band) continue;  // a short window: the top rows hold this line already
    const int inset = inset_of(y);
    const int w = width - 2 * inset;
    if (w <= 0) continue;
    rows.push_back({inset, height - 1 - y, w, 1});
  }
  return rows;
}

}  // namespace desktop
