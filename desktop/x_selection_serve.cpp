#include "desktop/x_selection_serve.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/glib_ptr.h"
#include "desktop/task_pool.h"
#include "desktop/xcb_handles.h"
#include "kit/posix_io.h"
#include "kit/thread.h"

namespace desktop {

namespace {

using Clock = std::chrono::steady_clock;

using Connection = XcbConnection;
template <class T>
using Reply = XcbReply<T>;

// The most bytes one piece of a transfer carries: fewer, larger pieces cost fewer round trips through the X
// server and the requestor; all requestors read a property of any size whole.
constexpr std::size_t kPieceBytes = 1u << 20;
// A requestor that takes no piece for this long has gone away without saying so.
constexpr auto kStalled = std::chrono::seconds(30);
// How long taking the selection may take before the caller is told it failed.
constexpr auto kOwnLimit = std::chrono::seconds(5);
constexpr std::uint8_t kBadWindow = 3;

// What this connection offers while it owns the selection.
struct Offer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<GrowingBytes> png;
  xcb_timestamp_t since = XCB_CURRENT_TIME;
};

// A caller waiting for the selection to be taken for its offer.
struct OwnRequest {
  Offer offer;
  std::promise<varnel::Status> answer;
  std::atomic<bool> abandoned{false};
};

// An answer sent in pieces (INCR) to one requestor's property.
struct Transfer {
  xcb_window_t requestor = XCB_WINDOW_NONE;
  xcb_atom_t property = XCB_ATOM_NONE;
  xcb_atom_t type = XCB_ATOM_NONE;
  std::shared_ptr<GrowingBytes> source;
  std::size_t sent = 0;
  bool awaiting_delete = true;  // what is on the property has not been taken yet
  Clock::time_point since;
};

// An image type other than PNG and the gdk-pixbuf format that writes it.
struct OtherType {
  xcb_atom_t atom = XCB_ATOM_NONE;
  std::string format;
};

// The image types GTK offers for an image (every format gdk-pixbuf can write), but PNG: (mime type, format).
std::vector<std::pair<std::string, std::string>> other_image_types() {
  std::vector<std::pair<std::string, std::string>> out;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* cell = formats; cell != nullptr; cell = cell->next) {
    auto* format = static_cast<GdkPixbufFormat*>(cell->data);
    if (!gdk_pixbuf_format_is_writable(format)) continue;
    const GCharPtr name(gdk_pixbuf_format_get_name(format));
    gchar** mimes = gdk_pixbuf_format_get_mime_types(format);
    for (gchar** mime = mimes; mime != nullptr && *mime != nullptr; ++mime) {
      if (std::string_view(*mime) != "image/png") out.emplace_back(*mime, name.get());
    }
    g_strfreev(mimes);
  }
  g_slist_free(formats);
  return out;
}

// The whole PNG converted to `format`, into `out`; broken off when the PNG is broken or will not convert.
void convert_png(const std::shared_ptr<GrowingBytes>& png, std::uint32_t width, std::uint32_t height,
                 const std::string& format, const std::shared_ptr<GrowingBytes>& out) {
  const GrowingBytes::View whole = png->wait_closed();
  if (!whole.complete) return out->close(false);
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return out->close(false);
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(whole.bytes.data()),
                                               whole.bytes.size(), nullptr) != 0;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != 0;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!written || !closed || pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != static_cast<int>(width) ||
      gdk_pixbuf_get_height(pixbuf) != static_cast<int>(height)) {
    return out->close(false);
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format.c_str(), nullptr, nullptr)) return out->close(false);
  const GCharPtr owned(buffer);
  if (!out->adopt(std::string(buffer, size))) out->close(false);
}

class SelectionServer : public std::enable_shared_from_this<SelectionServer> {
 public:
  // The server of that display, started on first use; null when the display cannot be reached.
  static std::shared_ptr<SelectionServer> for_display(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<SelectionServer>> servers;
    const std::lock_guard lock(mutex);
    if (auto found = servers.find(name); found != servers.end() && !found->second->m_broken) return found->second;
    auto server = std::shared_ptr<SelectionServer>(new SelectionServer());
    if (!server->connect(name)) return nullptr;
    // The thread holds the server too: it lives as long as the process, whatever order statics go in at exit.
    if (!varnel::kit::spawn_detached("clipboard-serve", [server] { server->run(); })) return nullptr;
    servers[name] = server;
    return server;
  }

  varnel::Status own(Offer offer) {
    if (m_broken) return varnel::fail("the X connection broke");
    auto request = std::make_shared<OwnRequest>();
    request->offer = std::move(offer);
    std::weak_ptr<SelectionServer> weak = weak_from_this();
    request->offer.png->on_change([weak] {
      if (const auto server = weak.lock()) server->wake();
    });
    std::future<varnel::Status> answer = request->answer.get_future();
    {
      // The server's time comes with the property change it causes; requests are taken in the order of their
      // changes, so both happen under one lock.
      const std::lock_guard lock(m_own_mutex);
      {
        const std::lock_guard queue(m_mutex);
        m_requests.push_back(request);
      }
      xcb_change_property(m_c, XCB_PROP_MODE_APPEND, m_window, m_stamp, XCB_ATOM_INTEGER, 32, 0, nullptr);
      xcb_flush(m_c);
    }
    if (answer.wait_for(kOwnLimit) != std::future_status::ready) {
      request->abandoned = true;
      return varnel::fail("cannot take the clipboard in time");
    }
    return answer.get();
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one);
  }

 private:
  SelectionServer() = default;

  bool connect(const std::string& name) {
    int screen_number = 0;
    m_connection.reset(xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_number));
    m_c = m_connection.get();
    if (xcb_connection_has_error(m_c) != 0) return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return false;
    m_wake = varnel::kit::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_wake) return false;

    m_window = xcb_generate_id(m_c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);

    const std::vector<std::pair<std::string, std::string>> others = other_image_types();
    std::vector<std::string> names{
        "CLIPBOARD", "TARGETS", "TIMESTAMP", "INCR", "ATOM", "image/png", "DESKTOP_SELECTION_TIME"};
    for (const auto& [mime, format] : others) names.push_back(mime);
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const std::string& n : names)
      cookies.push_back(xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(n.size()), n.data()));
    std::vector<xcb_atom_t> atoms;
    for (const auto cookie : cookies) {
      Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_c, cookie, nullptr));
      if (!reply) return false;
      atoms.push_back(reply->atom);
    }
    m_clipboard = atoms[0];
    m_targets = atoms[1];
    m_timestamp = atoms[2];
    m_incr = atoms[3];
    m_atom = atoms[4];
    m_png = atoms[5];
    m_stamp = atoms[6];
    for (std::size_t i = 0; i < others.size(); ++i) m_others.push_back(OtherType{atoms[7 + i], others[i].second});
    // The length limit counts 4-byte units and covers the request's own header.
    const std::size_t most = std::size_t{xcb_get_maximum_request_length(m_c)} * 4;
    m_piece = std::min(kPieceBytes, most > 4096 ? most - 1024 : std::size_t{1024});
    xcb_flush(m_c);
    return true;
  }

  void run() {
    for (;;) {
      while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(m_c)}) handle(event.get());
      if (xcb_connection_has_error(m_c) != 0) return stop();
      pump();
      xcb_flush(m_c);
      std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(m_c), POLLIN, 0}, pollfd{m_wake.get(), POLLIN, 0}};
      // Stalled transfers are looked for once a second while there are any.
      (void)::poll(fds.data(), fds.size(), m_transfers.empty() ? -1 : 1000);
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(m_wake.get(), &count, sizeof count);
      }
      drop_stalled();
    }
  }

  // The connection broke: callers are told, and the next one gets a new server.
  void stop() {
    m_broken = true;
    const std::lock_guard lock(m_mutex);
    for (const auto& request : m_requests) request->answer.set_value(varnel::fail("the X connection broke"));
    m_requests.clear();
  }

  void handle(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
      case 0: {
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
        // A requestor window that went away: its transfers end.
        if (error->error_code == kBadWindow) drop_window(error->resource_id);
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (changed->window == m_window && changed->atom == m_stamp) {
          take_selection(changed->time);
        } else if (changed->state == XCB_PROPERTY_DELETE) {
          for (Transfer& t : m_transfers) {
            if (t.requestor == changed->window && t.property == changed->atom && t.awaiting_delete) {
              t.awaiting_delete = false;
              t.since = Clock::now();
            }
          }
        }
        break;
      }
      case XCB_SELECTION_REQUEST:
        answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR: {
        const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
        // A clear older than our latest taking is for an offer already replaced.
        if (clear->selection == m_clipboard && m_offer && clear->time >= m_offer->since) m_offer.reset();
        break;
      }
      case XCB_DESTROY_NOTIFY:
        drop_window(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
        break;
      default:
        break;
    }
  }

  void take_selection(xcb_timestamp_t time) {
    std::shared_ptr<OwnRequest> request;
    {
      const std::lock_guard lock(m_mutex);
      if (m_requests.empty()) return;
      request = std::move(m_requests.front());
      m_requests.pop_front();
    }
    if (request->abandoned) return;
    // The offer is in place before the selection is ours, so the first request already finds it.
    m_offer = request->offer;
    m_offer->since = time;
    xcb_set_selection_owner(m_c, m_window, m_clipboard, time);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr));
    if (owner && owner->owner == m_window) return request->answer.set_value(varnel::ok());
    m_offer.reset();
    request->answer.set_value(varnel::fail("cannot take the clipboard"));
  }

  void notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = r.time;
    event.requestor = r.requestor;
    event.selection = r.selection;
    event.target = r.target;
    event.property = property;
    xcb_send_event(m_c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  }

  void answer(const xcb_selection_request_event_t& r) {
    // Obsolete requestors name no property: the target stands for it.
    const xcb_atom_t property = r.property == XCB_ATOM_NONE ? r.target : r.property;
    if (r.selection != m_clipboard || r.owner != m_window || !m_offer ||
        (r.time != XCB_CURRENT_TIME && r.time < m_offer->since)) {
      return notify(r, XCB_ATOM_NONE);
    }
    if (r.target == m_targets) {
      std::vector<xcb_atom_t> targets{m_targets, m_timestamp, m_png};
      for (const OtherType& other : m_others) targets.push_back(other.atom);
      xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, r.requestor, property, m_atom, 32,
                          static_cast<std::uint32_t>(targets.size()), targets.data());
      return notify(r, property);
    }
    if (r.target == m_timestamp) {
      const std::uint32_t since = m_offer->since;
      xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_INTEGER, 32, 1, &since);
      return notify(r, property);
    }
    if (r.target == m_png) return start(r, property, m_offer->png);
    const auto other =
        std::find_if(m_others.begin(), m_others.end(), [&](const OtherType& type) { return type.atom == r.target; });
    if (other == m_others.end()) return notify(r, XCB_ATOM_NONE);
    // Converted from the whole PNG off this thread; the transfer begins at once and its pieces follow.
    auto converted = std::make_shared<GrowingBytes>(0);
    std::weak_ptr<SelectionServer> weak = weak_from_this();
    converted->on_change([weak] {
      if (const auto server = weak.lock()) server->wake();
    });
    spawn_blocking([png = m_offer->png, width = m_offer->width, height = m_offer->height, format = other->format,
                    converted] { convert_png(png, width, height, format, converted); });
    start(r, property, std::move(converted));
  }

  // Answers with `source`: in one property when it is whole and small, else in pieces as it grows.
  void start(const xcb_selection_request_event_t& r, xcb_atom_t property, std::shared_ptr<GrowingBytes> source) {
    const GrowingBytes::View view = source->view();
    if (view.closed && !view.complete) return notify(r, XCB_ATOM_NONE);
    if (view.closed && view.bytes.size() <= m_piece) {
      xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, r.requestor, property, r.target, 8,
                          static_cast<std::uint32_t>(view.bytes.size()), view.bytes.data());
      return notify(r, property);
    }
    // A requestor reusing a property ends what it had there.
    std::erase_if(m_transfers, [&](const Transfer& t) { return t.requestor == r.requestor && t.property == property; });
    // Watching the requestor's window first, so its deletion of the announcement is seen.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_c, r.requestor, XCB_CW_EVENT_MASK, &events);
    // The announcement carries a lower bound of the size.
    const auto at_least = static_cast<std::uint32_t>(std::min<std::size_t>(view.bytes.size(), UINT32_MAX));
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, r.requestor, property, m_incr, 32, 1, &at_least);
    notify(r, property);
    m_transfers.push_back(Transfer{r.requestor, property, r.target, std::move(source), 0, true, Clock::now()});
  }

  // Hands every requestor waiting for a piece what has come since; the end once its source is closed.
  void pump() {
    for (auto t = m_transfers.begin(); t != m_transfers.end();) {
      if (t->awaiting_delete) {
        ++t;
        continue;
      }
      const GrowingBytes::View view = t->source->view();
      if (view.closed && !view.complete) t->sent = view.bytes.size();  // broken off: the end at once
      if (t->sent < view.bytes.size()) {
        const std::size_t n = std::min(m_piece, view.bytes.size() - t->sent);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, t->requestor, t->property, t->type, 8,
                            static_cast<std::uint32_t>(n), view.bytes.data() + t->sent);
        t->sent += n;
        t->awaiting_delete = true;
        t->since = Clock::now();
        ++t;
      } else if (view.closed) {
        // An empty piece ends the transfer.
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, t->requestor, t->property, t->type, 8, 0, nullptr);
        const xcb_window_t window = t->requestor;
        t = m_transfers.erase(t);
        unwatch_if_done(window);
      } else {
        ++t;  // waits for more bytes
      }
    }
  }

  void drop_stalled() {
    const auto now = Clock::now();
    std::vector<xcb_window_t> windows;
    std::erase_if(m_transfers, [&](const Transfer& t) {
      const bool stalled = t.awaiting_delete && now - t.since > kStalled;
      if (stalled) windows.push_back(t.requestor);
      return stalled;
    });
    for (const xcb_window_t window : windows) unwatch_if_done(window);
  }

  void drop_window(xcb_window_t window) {
    std::erase_if(m_transfers, [&](const Transfer& t) { return t.requestor == window; });
  }

  // Stops watching a requestor's window once no transfer to it is left.
  void unwatch_if_done(xcb_window_t window) {
    if (std::any_of(m_transfers.begin(), m_transfers.end(), [&](const Transfer& t) { return t.requestor == window; }))
      return;
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(m_c, window, XCB_CW_EVENT_MASK, &none);
  }

  Connection m_connection;
  xcb_connection_t* m_c = nullptr;
  varnel::kit::UniqueFd m_wake;
  xcb_window_t m_window = XCB_WINDOW_NONE;
  xcb_atom_t m_clipboard = XCB_ATOM_NONE;
  xcb_atom_t m_targets = XCB_ATOM_NONE;
  xcb_atom_t m_timestamp = XCB_ATOM_NONE;
  xcb_atom_t m_incr = XCB_ATOM_NONE;
  xcb_atom_t m_atom = XCB_ATOM_NONE;
  xcb_atom_t m_png = XCB_ATOM_NONE;
  xcb_atom_t m_stamp = XCB_ATOM_NONE;
  std::vector<OtherType> m_others;
  std::size_t m_piece = 0;
  std::atomic<bool> m_broken{false};

  std::mutex m_own_mutex;
  std::mutex m_mutex;  // m_requests
  std::deque<std::shared_ptr<OwnRequest>> m_requests;

  // The server thread's own.
  std::optional<Offer> m_offer;
  std::vector<Transfer> m_transfers;
};

}  // namespace

varnel::Status serve_clipboard_png(const std::string& display_name, std::uint32_t width, std::uint32_t height,
                                   std::shared_ptr<GrowingBytes> png) {
  if (!png) return varnel::fail("no image");
  const std::shared_ptr<SelectionServer> server = SelectionServer::for_display(display_name);
  if (!server) return varnel::fail("cannot reach the X display for the clipboard");
  return server->own(Offer{width, height, std::move(png), XCB_CURRENT_TIME});
}

}  // namespace desktop
