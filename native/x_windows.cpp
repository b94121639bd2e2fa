/*
 * Builds the window list in one of two ways: from the window manager's stacking list, climbing
 * from each client up to its frame, or, when that list is empty, from the root's children,
 * searching each one for its client. Both ways meet in inspect(), which takes geometry and map
 * state from the frame and most properties from the client, then lets window_listed() decide. A
 * window can vanish between two requests; the null reply then drops it or reads as a missing
 * property, and the rest of the list goes on.
 */
#include "native/x_windows.h"

#include "native/window_filter.h"

#include <unistd.h>

#include <algorithm>

namespace varnel::native {
namespace {

struct Atoms {
  explicit Atoms(const XConnection& x) {
    // The members are filled by position, so a name added or moved here must shift the indices
    // below as well.
    const auto a = x.atoms({"_NET_CLIENT_LIST_STACKING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP",
                            "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                            "_NET_WM_WINDOW_OPACITY", "_NET_WM_PID", "WM_STATE"});
    stacking = a[0];
    type = a[1];
    type_desktop = a[2];
    type_dock = a[3];
    state = a[4];
    state_hidden = a[5];
    opacity = a[6];
    pid = a[7];
    wm_state = a[8];
  }
  xcb_atom_t stacking, type, type_desktop, type_dock, state, state_hidden, opacity, pid, wm_state;
};

std::vector<xcb_window_t> children_of(const XConnection& x, xcb_window_t window) {
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), window), nullptr));
  if (!tree) return {};
  const auto* c = xcb_query_tree_children(tree.get());
  return {c, c + xcb_query_tree_children_length(tree.get())};
}

// The ancestor of a client window that is a child of the root: the window manager's frame, or the client.
std::optional<xcb_window_t> frame_of(const XConnection& x, xcb_window_t client) {
  xcb_window_t current = client;
  // With a client inside a frame, the first step finds the frame as parent and the second finds
  // the root, so the frame is returned. The limit of 16 steps bounds the walk, as the tree may
  // change between requests.
  for (int depth = 0; depth < 16; ++depth) {
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), current), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t parent = tree->parent;
    if (parent == x.root()) return current;
    // Only a root window has no parent, so the climb has passed the top without meeting this
    // screen's root.
    if (parent == XCB_WINDOW_NONE) return std::nullopt;
    current = parent;
  }
  return std::nullopt;
}

bool has_property(const XConnection& x, xcb_window_t w, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return false;
  // A length of 0 fetches no data; the type in the reply is enough to tell whether the property
  // exists.
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(x.get(), xcb_get_property(x.get(), 0, w, property, XCB_ATOM_ANY, 0, 0), nullptr));
  return reply && reply->type != XCB_ATOM_NONE;
}

// Without a window manager's list the clients are the root's children, or, under a window manager that keeps
// no list, the child of such a frame that carries WM_STATE.
xcb_window_t client_in(const XConnection& x, const Atoms& atoms, xcb_window_t top) {
  // The search goes one level below `top` and no deeper; without a match `top` stands as its own
  // client and is judged by its own properties.
  if (has_property(x, top, atoms.wm_state)) return top;
  for (const auto child : children_of(x, top))
    if (has_property(x, child, atoms.wm_state)) return child;
  return top;
}

std::optional<ListedWindow> inspect(const XConnection& x, const Atoms& atoms, xcb_window_t client, xcb_window_t frame,
                                    std::uint32_t own_pid) {
  auto* c = x.get();
  // Both requests go out before either reply is awaited, which saves a round trip for each window.
  const auto attr_cookie = xcb_get_window_attributes(c, frame);
  const auto geom_cookie = xcb_get_geometry(c, frame);
  XcbReply<xcb_get_window_attributes_reply_t> attr(xcb_get_window_attributes_reply(c, attr_cookie, nullptr));
  XcbReply<xcb_get_geometry_reply_t> geom(xcb_get_geometry_reply(c, geom_cookie, nullptr));
  if (!attr || !geom) return std::nullopt;

  WindowFacts facts;
  facts.viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE;
  facts.input_only = attr->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
  facts.override_redirect = attr->override_redirect != 0;
  // X leaves the border out of the size but places x and y at its outer corner, so both sides are
  // added: a width of 800 with a border of 2 gives 804.
  facts.width = geom->width + 2 * geom->border_width;
  facts.height = geom->height + 2 * geom->border_width;
  // window_listed() would refuse these too; leaving now saves the property round trips below.
  if (!facts.viewable || facts.input_only || facts.override_redirect) return std::nullopt;

  for (const auto t : x.property32(client, atoms.type, XCB_ATOM_ATOM))
    if (t == atoms.type_desktop || t == atoms.type_dock) facts.desktop_or_dock = true;
  for (const auto s : x.property32(client, atoms.state, XCB_ATOM_ATOM))
    if (s == atoms.state_hidden) facts.hidden = true;
  if (const auto wm_state = x.property32(client, atoms.wm_state, atoms.wm_state); !wm_state.empty())
    facts.hidden = facts.hidden || wm_state[0] == 3;  // IconicState
  // The lower of the two values counts, so a 0 on either the client or the frame keeps the window
  // out. When both are the same window, the second read changes nothing.
  for (const auto w : {client, frame}) {
    const auto opacity = x.property32(w, atoms.opacity, XCB_ATOM_CARDINAL);
    if (!opacity.empty() && (!facts.opacity || opacity[0] < *facts.opacity)) facts.opacity = opacity[0];
  }
  if (const auto pid = x.property32(client, atoms.pid, XCB_ATOM_CARDINAL); !pid.empty()) facts.pid = pid[0];
  if (!window_listed(facts, own_pid)) return std::nullopt;

  // The frame is a child of the root, so its position is in root pixels already.
  return ListedWindow{client, geom->x, geom->y, facts.width, facts.height, facts.pid};
}

}  // namespace

std::vector<ListedWindow> listed_windows(const XConnection& x) {
  const Atoms atoms(x);
  const auto own_pid = static_cast<std::uint32_t>(getpid());
  std::vector<ListedWindow> out;

  auto stacking = x.property32(x.root(), atoms.stacking, XCB_ATOM_WINDOW);
  // A missing, empty or unreadable list all look the same here and lead to the root's children.
  if (!stacking.empty()) {
    std::reverse(stacking.begin(), stacking.end());  // the property lists bottom to top
    for (const auto client : stacking) {
      const auto frame = frame_of(x, client);
      if (!frame) continue;
      if (auto w = inspect(x, atoms, client, *frame, own_pid)) out.push_back(*w);
    }
    return out;
  }

  auto tops = children_of(x, x.root());
  std::reverse(tops.begin(), tops.end());  // the children come bottom to top
  for (const auto top : tops) {
    XcbReply<xcb_get_window_attributes_reply_t> attr(
        xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), top), nullptr));
    // inspect() repeats these tests, but client_in() may query every child of the window, so
    // unsuitable ones are dropped before it.
    if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE || attr->override_redirect) continue;
    if (auto w = inspect(x, atoms, client_in(x, atoms, top), top, own_pid)) out.push_back(*w);
  }
  return out;
}

}  // namespace varnel::native
