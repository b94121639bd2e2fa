/*
 * Writes the rectangles of the windows that listed_windows returns, in its order and in points,
 * until capacity is reached; the share call does nothing and returns 0.
 */
#include "native/vnl.h"
#include "native/x_windows.h"

#include <algorithm>

using namespace varnel::native;

extern "C" int32_t vnl_window_rects(ShimRect* out, int32_t capacity) {
  if (out == nullptr || capacity < 1) return 0;
  return on_fresh_connection([&](const XConnection& x) {
    const double scale = x.gdk_scale();
    const auto windows = listed_windows(x);
    // Compared as size_t, so the smaller value is at most capacity and fits int32_t.
    const auto count = static_cast<int32_t>(std::min<std::size_t>(windows.size(), static_cast<std::size_t>(capacity)));
    for (int32_t i = 0; i < count; ++i) {
      const auto& w = windows[static_cast<std::size_t>(i)];
      out[i] = ShimRect{w.x / scale, w.y / scale, w.width / scale, w.height / scale};
    }
    return count;
  });
}

extern "C" int32_t vnl_window_set_share_none(void* /*window*/) { return 0; }
