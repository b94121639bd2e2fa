#pragma once

// Owning handles for an xcb connection and the replies xcb hands out (malloc'd, freed with free).

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace desktop {

struct XcbConnectionClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbConnectionClose>;

struct XcbReplyFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbReplyFree>;

}  // namespace desktop
