/*
 * Opens a private XCB connection and answers the small questions the window code asks of it:
 * atoms, properties and the GDK scale. The queries send a request and then block on its reply with
 * a null error pointer, so a failed request comes back as a null reply and turns into an empty or
 * default result. Check valid() first, since the queries do not test the connection themselves.
 */
#include "native/x_connection.h"

#include "native/xsettings.h"

#include <string>

namespace varnel::native {

XConnection::XConnection() {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  if (conn == nullptr) return;
  // xcb_connect reports a failure through an error state on a non-null object, which still has to
  // be released with xcb_disconnect.
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return;
  }
  m_conn = conn;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // When no screen has the wanted number, m_screen stays null and valid() is false, though the
  // connection stays open until the destructor.
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screen_number) {
      m_screen = it.data;
      m_screen_number = screen_number;
      break;
    }
  }
}

XConnection::~XConnection() {
  if (m_conn != nullptr) xcb_disconnect(m_conn);
}

xcb_atom_t XConnection::atom(std::string_view name) const {
  const auto cookie = xcb_intern_atom(m_conn, 1, static_cast<std::uint16_t>(name.size()), name.data());
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_conn, cookie, nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::vector<xcb_atom_t> XConnection::atoms(std::initializer_list<std::string_view> names) const {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const auto name : names)
    cookies.push_back(xcb_intern_atom(m_conn, 1, static_cast<std::uint16_t>(name.size()), name.data()));
  std::vector<xcb_atom_t> out;
  out.reserve(names.size());
  // A failed reply still pushes XCB_ATOM_NONE, so item i stays the atom of name i; callers index
  // the result by position.
  for (const auto cookie : cookies) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_conn, cookie, nullptr));
    out.push_back(reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE));
  }
  return out;
}

std::vector<std::uint32_t> XConnection::property32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
  if (property == XCB_ATOM_NONE) return {};
  // The length is counted in 4-byte units: at most 65536 items (262144 bytes) arrive, and a longer
  // property is cut there.
  const auto cookie = xcb_get_property(m_conn, 0, window, property, type, 0, 1u << 16);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_conn, cookie, nullptr));
  if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The value length is in bytes, hence the division. A property of another type than the one
  // asked for arrives without a value, so the count is 0 and the result empty.
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  return {data, data + count};
}

std::optional<std::vector<std::uint8_t>> XConnection::property8(xcb_window_t window, xcb_atom_t property) const {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  const auto cookie = xcb_get_property(m_conn, 0, window, property, XCB_ATOM_ANY, 0, 1u << 20);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_conn, cookie, nullptr));
  if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
  return std::vector<std::uint8_t>(data, data + count);
}

int XConnection::gdk_scale() const {
  const char* env = std::getenv("GDK_SCALE");
  // Even an empty GDK_SCALE counts as set: it gives 1 and the server is not asked.
  if (env != nullptr) return choose_gdk_scale(env, std::nullopt);
  // The XSETTINGS manager owns the selection _XSETTINGS_S<screen>.
  const auto selection = atom("_XSETTINGS_S" + std::to_string(m_screen_number));
  if (selection == XCB_ATOM_NONE) return 1;
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(m_conn, xcb_get_selection_owner(m_conn, selection), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return 1;
  const auto blob = property8(owner->owner, atom("_XSETTINGS_SETTINGS"));
  if (!blob) return 1;
  return choose_gdk_scale(nullptr, xsettings_int(*blob, "Gdk/WindowScalingFactor"));
}

}  // namespace varnel::native
