#include "native/vnl.h"
#include "native/x_windows.h"

#include <algorithm>
#include <cmath>

using namespace varnel::native;

extern "C" int32_t vnl_window_rects(ShimRect* out, int32_t capacity) {
  if (out == nullptr || capacity < 1) return 0;
  return on_fresh_connection([&](const XConnection& x) {
    const double scale = x.gdk_scale();
    const auto windows = listed_windows(x);
    const auto count = static_cast<int32_t>(std::min<std::size_t>(windows.size(), static_cast<std::size_t>(capacity)));
    for (int32_t i = 0; i < count; ++i) {
      const auto& w = windows[static_cast<std::size_t>(i)];
      out[i] = ShimRect{w.x / scale, w.y / scale, w.width / scale, w.height / scale};
    }
    return count;
  });
}

extern "C" int32_t vnl_window_set_share_none(void* /*window*/) { return 0; }

extern "C" int32_t vnl_focus_window_at(double x, double y) {
  return on_fresh_connection([&](const XConnection& x11) -> int32_t {
    const double scale = x11.gdk_scale();
    const auto px = static_cast<std::int32_t>(std::floor(x * scale));
    const auto py = static_cast<std::int32_t>(std::floor(y * scale));
    const auto windows = listed_windows(x11);
    const auto under = std::find_if(windows.begin(), windows.end(), [&](const ListedWindow& w) {
      return px >= w.x && px < w.x + w.width && py >= w.y && py < w.y + w.height;
    });
    if (under == windows.end()) return 0;
    xcb_connection_t* conn = x11.get();
    const xcb_atom_t active = x11.atom("_NET_ACTIVE_WINDOW");
    const auto supported = x11.property32(x11.root(), x11.atom("_NET_SUPPORTED"), XCB_ATOM_ATOM);
    const bool managed = active != XCB_ATOM_NONE &&
                         !x11.property32(x11.root(), x11.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty() &&
                         std::find(supported.begin(), supported.end(), active) != supported.end();
    if (managed) {
      // Source 2 (a pager): a window manager that prevents focus stealing honours it.
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = under->client;
      event.type = active;
      event.data.data32[0] = 2;
      event.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(conn, 0, x11.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&event));
    } else {
      xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, under->client, XCB_CURRENT_TIME);
    }
    // A round trip: the request has reached the server when this returns.
    XcbReply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    return reply ? 1 : 0;
  });
}
