/*
 * Asks the owner of an X selection to write it to a property of a small window, then reads that
 * property back as bytes. One call opens the connection, sends the request and waits in
 * next_event, first for the owner's notify and then, for an answer of type INCR, for a property
 * change per piece. take_property deletes what it reads, and that deletion is the signal for the
 * owner to send more. All state is local to the call.
 */
#include "desktop/x_selection_read.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "desktop/xcb_handles.h"

namespace desktop {

namespace {

using Connection = XcbConnection;
template <class T>
using Reply = XcbReply<T>;

using Clock = std::chrono::steady_clock;

// The 0 lets the server create an unknown name, so XCB_ATOM_NONE here means the request itself
// failed.
xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The next event, or null once `limit` passed without one or the connection broke.
Reply<xcb_generic_event_t> next_event(xcb_connection_t* c, std::chrono::milliseconds limit) {
  // Fixed once, so wakeups that bring no complete event do not extend the wait.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The queue comes before the sleep: xcb may have read events in while waiting for a reply, and
    // poll would not report those.
    if (xcb_generic_event_t* event = xcb_poll_for_event(c)) return Reply<xcb_generic_event_t>(event);
    if (xcb_connection_has_error(c) != 0) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Also keeps a negative timeout from poll, which would wait forever.
    if (left.count() <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    (void)::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

// Reads and deletes the property; nullopt when it cannot be read.
std::optional<std::pair<xcb_atom_t, std::string>> take_property(xcb_connection_t* c, xcb_window_t window,
                                                                xcb_atom_t property) {
  // The length is in 32-bit units: the whole value in one reply (a property is one request long at most).
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr));
  // A missing property still gets a reply, with type None and no bytes.
  if (!reply) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  return std::make_pair(reply->type, std::string(data, length > 0 ? static_cast<std::size_t>(length) : 0));
}

}  // namespace

varnel::Result<std::string> read_x_selection(const std::string& display_name, const std::string& selection,
                                             const std::string& target, const SelectionPieceCheck& check,
                                             std::chrono::milliseconds idle_limit) {
  int screen_number = 0;
  Connection owned(xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number));
  xcb_connection_t* c = owned.get();
  if (xcb_connection_has_error(c) != 0) return varnel::fail("cannot connect to the X display");
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return varnel::fail("no X screen");

  // A window of this connection receives the answer; its property changes tell when each piece arrives.
  const xcb_window_t window = xcb_generate_id(c);
  // Selected at creation, before the request, so no piece can arrive unnoticed.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  const xcb_atom_t selection_atom = intern(c, selection);
  const xcb_atom_t target_atom = intern(c, target);
  const xcb_atom_t property = intern(c, "DESKTOP_SELECTION");
  const xcb_atom_t incr = intern(c, "INCR");
  if (selection_atom == XCB_ATOM_NONE || target_atom == XCB_ATOM_NONE || property == XCB_ATOM_NONE) {
    return varnel::fail("cannot name the selection");
  }
  xcb_convert_selection(c, window, selection_atom, target_atom, property, XCB_CURRENT_TIME);
  // The request may still sit in xcb's buffer; unsent, the owner would never hear of it.
  xcb_flush(c);

  for (;;) {
    Reply<xcb_generic_event_t> event = next_event(c, idle_limit);
    if (!event) return varnel::fail("the selection owner did not answer");
    // The high bit marks events sent by another client, as the owner's notify is: 159 & 0x7f gives
    // 31, XCB_SELECTION_NOTIFY.
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
    if (notify->requestor != window) continue;
    if (notify->property == XCB_ATOM_NONE) return varnel::fail("the selection owner sent nothing");
    break;
  }

  // For an INCR answer this deletes the announcement, which starts the pieces.
  std::optional<std::pair<xcb_atom_t, std::string>> first = take_property(c, window, property);
  xcb_flush(c);
  if (!first) return varnel::fail("cannot read the selection");
  std::string why;
  if (first->first != incr) {
    if (!check(first->second, why)) return varnel::fail(why);
    return std::move(first->second);
  }

  // In pieces: the owner writes the next one each time the last was deleted, and an empty one ends it. Stopping
  // early closes the connection; the owner's next write then fails and it gives up.
  std::string received;
  for (;;) {
    // The limit restarts with each event, so a slow but steady transfer may last far longer than
    // `idle_limit`.
    Reply<xcb_generic_event_t> event = next_event(c, idle_limit);
    if (!event) return varnel::fail("the selection owner stopped sending");
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
    const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    // Our own deletions are reported too; reading after one could find the property empty and pass
    // for the end.
    if (changed->window != window || changed->atom != property || changed->state != XCB_PROPERTY_NEW_VALUE) continue;
    std::optional<std::pair<xcb_atom_t, std::string>> piece = take_property(c, window, property);
    xcb_flush(c);
    if (!piece) return varnel::fail("cannot read the selection");
    if (piece->second.empty()) return received;
    received += piece->second;
    // Sees the running total: pieces of 3 and 4 bytes are checked as 3, then 7.
    if (!check(received, why)) return varnel::fail(why);
  }
}

}  // namespace desktop
