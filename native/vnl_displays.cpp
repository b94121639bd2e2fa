/*
 * Answers three C calls about the X screen: where the displays are, where the pointer is, and a
 * move of the pointer. Each checks its arguments, then does its work inside on_fresh_connection. X
 * counts in pixels and the callers in points, so positions and sizes are divided by the GDK scale
 * on the way out and multiplied by it on the way in. Displays come from the RandR monitors, or
 * from the whole screen when there are none, and distinct_monitors picks which are written.
 */
#include "native/monitor_select.h"
#include "native/vnl.h"
#include "native/x_connection.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varnel::native {
namespace {

constexpr int kMaxDisplays = 16;

struct Monitor {
  MonitorBox box;
  std::uint32_t output = 0;  // first RandR output, 0 when none
};

std::vector<Monitor> randr_monitors(const XConnection& x) {
  std::vector<Monitor> out;
  XcbReply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(x.get(), xcb_randr_query_version(x.get(), 1, 5), nullptr));
  // The monitor request came with RandR 1.5: a server that answers 1.4 is not asked, and the empty
  // list leads to the whole screen below.
  if (version && (version->major_version > 1 || version->minor_version >= 5)) {
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(x.get(), xcb_randr_get_monitors(x.get(), x.root(), 1), nullptr));
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        const auto* m = it.data;
        Monitor mon{{m->x, m->y, m->width, m->height}, 0};
        if (xcb_randr_monitor_info_outputs_length(m) > 0) mon.output = xcb_randr_monitor_info_outputs(m)[0];
        out.push_back(mon);
      }
    }
  }
  if (out.empty()) {
    // No RandR 1.5 monitors: the whole screen is one display.
    const auto& s = x.screen();
    out.push_back({{0, 0, s.width_in_pixels, s.height_in_pixels}, 0});
  }
  return out;
}

// Clamped before the cast, as converting a double outside the 16-bit range is undefined: 40000
// becomes 32767.
std::int16_t to_coordinate(double pixels) {
  const double r = std::round(pixels);
  return static_cast<std::int16_t>(std::clamp(r, double{std::numeric_limits<std::int16_t>::min()},
                                              double{std::numeric_limits<std::int16_t>::max()}));
}

}  // namespace
}  // namespace varnel::native

using namespace varnel::native;

extern "C" int32_t vnl_active_displays(ShimDisplay* out, int32_t capacity) {
  if (out == nullptr || capacity < 1) return 0;
  return on_fresh_connection([&](const XConnection& x) -> int32_t {
    const auto monitors = randr_monitors(x);
    std::vector<MonitorBox> boxes;
    boxes.reserve(monitors.size());
    for (const auto& m : monitors) boxes.push_back(m.box);
    const double scale = x.gdk_scale();
    const int limit = std::min(capacity, kMaxDisplays);
    int written = 0;
    for (const auto index : distinct_monitors(boxes)) {
      if (written >= limit) break;
      const auto& m = monitors[index];
      // At scale 2 a monitor 3840 pixels wide at x 1920 is written as 1920 wide at 960. One
      // without an output gets its 1-based place among those written, so the whole-screen fallback
      // gets 1.
      out[written] = ShimDisplay{m.box.x / scale,
                                 m.box.y / scale,
                                 m.box.width / scale,
                                 m.box.height / scale,
                                 scale,
                                 m.output != 0 ? m.output : static_cast<std::uint32_t>(written + 1),
                                 0};
      ++written;
    }
    return written;
  });
}

extern "C" int32_t vnl_cursor_point(double* xy) {
  if (xy == nullptr) return 0;
  return on_fresh_connection([&](const XConnection& x) -> int32_t {
    XcbReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(x.get(), xcb_query_pointer(x.get(), x.root()), nullptr));
    // On another X screen the pointer's root coordinates belong to that screen's root, so xy is
    // left untouched.
    if (!reply || !reply->same_screen) return 0;
    const double scale = x.gdk_scale();
    xy[0] = reply->root_x / scale;
    xy[1] = reply->root_y / scale;
    return 1;
  });
}

extern "C" int32_t vnl_warp_cursor(double x_points, double y_points) {
  // NaN would pass through std::clamp unchanged, and its cast to an integer is undefined.
  if (!std::isfinite(x_points) || !std::isfinite(y_points)) return 0;
  return on_fresh_connection([&](const XConnection& x) -> int32_t {
    const double scale = x.gdk_scale();
    // With no source window the move is unconditional, and the root as destination makes the
    // coordinates absolute.
    const auto cookie = xcb_warp_pointer_checked(x.get(), XCB_WINDOW_NONE, x.root(), 0, 0, 0, 0,
                                                 to_coordinate(x_points * scale), to_coordinate(y_points * scale));
    XcbReply<xcb_generic_error_t> error(xcb_request_check(x.get(), cookie));
    return error ? 0 : 1;
  });
}
