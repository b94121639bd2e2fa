/*
 * Answers a point query with the accessibility elements of the window found there. Control runs
 * from the exported function into query(), which matches the X window under the point to an
 * application on the accessibility bus by process id. It then descends to the deepest element at
 * the point, climbs back to the enclosing window and walks that into the caller's buffers. BusTree
 * carries one deadline and one stop flag through these steps; since a stopped tree answers like an
 * empty one, query() checks the flag before it trusts a missing result.
 */
#include "native/ax_roles.h"
#include "native/ax_walk.h"
#include "native/vnl.h"
#include "native/x_connection.h"
#include "native/x_windows.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The element query speaks the AT-SPI D-Bus protocol through a private GDBus connection of its own: every call
// has a bounded time-out, nothing is shared with an AT-SPI client or bridge elsewhere in the process, and
// queries on several threads do not meet.

namespace varnel::native {
namespace {

using Clock = std::chrono::steady_clock;

// Cap for a single call, so one hung application cannot use up the whole query budget.
constexpr int kCallTimeoutMs = 1000;
constexpr int kBusLookupTimeoutMs = 3000;  // may start the accessibility bus
// Covers the calls made through BusTree; connecting to the bus and looking up its address come
// before this clock starts.
constexpr auto kQueryBudget = std::chrono::milliseconds(4000);
// Bounds the descent when an application's answers form a loop, such as A giving B and B giving A.
constexpr int kMaxDescent = 64;

constexpr const char* kRegistryName = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Closing before the unref is right because connect_bus() makes a private connection that nobody
// else uses; a connection from g_bus_get() would be shared.
struct ConnectionClose {
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionClose>;

struct GFreeString {
  void operator()(gchar* s) const { g_free(s); }
};

// Address of one accessible: the bus name of its application and the object path there. The
// strings are owned copies, so a Ref outlives the reply it was read from.
struct Ref {
  std::string bus;
  std::string path;
  bool operator==(const Ref&) const = default;
};

// Tells query() why there is no connection: NoBus becomes -1, Failed becomes -3.
enum class Outcome { Ok, NoBus, Failed };

ConnectionPtr connect_bus(const std::string& address, Outcome& outcome) {
  GError* raw = nullptr;
  auto* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  ErrorPtr error(raw);
  outcome = conn != nullptr ? Outcome::Ok : Outcome::NoBus;
  return ConnectionPtr(conn);
}

// The accessibility bus: the root window's AT_SPI_BUS property, else org.a11y.Bus on the session bus.
ConnectionPtr accessibility_bus(const XConnection& x, Outcome& outcome) {
  outcome = Outcome::NoBus;
  if (const auto prop = x.property8(x.root(), x.atom("AT_SPI_BUS")); prop && !prop->empty()) {
    // The property's bytes are bounded by their count, hence the string built from a range. A
    // failed connection here is not final; the session bus is tried next.
    auto conn = connect_bus(std::string(prop->begin(), prop->end()), outcome);
    if (conn) return conn;
  }
  // Never let GIO autolaunch a session bus: without an address there is no accessibility bus to ask.
  const char* session_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (session_address == nullptr || *session_address == '\0') return nullptr;
  auto session = connect_bus(session_address, outcome);
  if (!session) return nullptr;
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                               "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                               kBusLookupTimeoutMs, nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) {
    // A time-out means the service exists but did not answer in time, so it is reported as a
    // failure; other errors count as having no accessibility bus.
    outcome =
        error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? Outcome::Failed : Outcome::NoBus;
    return nullptr;
  }
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  // `address` points into `reply`, which has to stay alive until this call returns.
  return connect_bus(address, outcome);
}

// The accessibility tree of one application as walk_elements() reads it; one query, one thread.
class BusTree {
 public:
  using Node = Ref;

  BusTree(GDBusConnection* bus, Clock::time_point deadline) : m_bus(bus), m_deadline(deadline) {}

  bool stopped() const { return m_stopped; }

  // Checks the showing state first, so a hidden element costs one call and yields no box. A failed
  // read also yields none.
  std::optional<ElementBox> box(const Ref& ref) {
    if (!showing(ref)) return std::nullopt;
    VariantPtr reply = call(ref, kComponent, "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN), "((iiii))");
    if (!reply) return std::nullopt;
    gint32 x = 0, y = 0, w = 0, h = 0;
    g_variant_get(reply.get(), "((iiii))", &x, &y, &w, &h);
    return ElementBox{double(x), double(y), double(w), double(h)};
  }

  // Built from the role number and its name alone; the element's own text is not requested.
  // Without a role the label is empty.
  std::string label(const Ref& ref) {
    const auto r = role(ref);
    if (!r) return {};
    std::unique_ptr<gchar, GFreeString> name(atspi_role_get_name(static_cast<AtspiRole>(*r)));
    return element_label(*r, name ? name.get() : "");
  }

  // An empty result can mean a leaf, a failed read or a stopped query; stopped() tells the last
  // one apart.
  std::vector<Ref> children(const Ref& ref) {
    VariantPtr reply = call(ref, kAccessible, "GetChildren", nullptr, "(a(so))");
    std::vector<Ref> out;
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path))
      if (std::string_view(path) != kNullPath) out.push_back({bus, path});
    // The "a(so)" format hands over a heap-allocated iterator, which has to be freed here. The
    // strings taken from it are borrowed from `reply` and copied into the Refs.
    g_variant_iter_free(iter);
    return out;
  }

  bool is_window(const Ref& ref) {
    const auto r = role(ref);
    return r && is_window_role(*r);
  }

  std::optional<Ref> parent(const Ref& ref) {
    VariantPtr reply =
        call(ref, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, "Parent"), "(v)");
    if (!reply) return std::nullopt;
    // Properties.Get wraps its value in a variant inside a tuple, so two layers come off before
    // the (so) pair. The type check is needed because g_variant_get() requires a matching format.
    VariantPtr value(g_variant_get_child_value(reply.get(), 0));
    VariantPtr inner(g_variant_get_variant(value.get()));
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    g_variant_get(inner.get(), "(&s&o)", &bus, &path);
    // The application object is above every window: the climb ends below it.
    if (std::string_view(path) == kNullPath || std::string_view(path) == kRootPath) return std::nullopt;
    return Ref{bus, path};
  }

  // The deepest element at (x, y) screen points under `top`, or none.
  std::optional<Ref> deepest_at(const Ref& top, gint32 x, gint32 y) {
    Ref current = top;
    for (int i = 0; i < kMaxDescent && !m_stopped; ++i) {
      VariantPtr reply = call(current, kComponent, "GetAccessibleAtPoint",
                              g_variant_new("(iiu)", x, y, ATSPI_COORD_TYPE_SCREEN), "((so))");
      if (!reply) break;
      const gchar* bus = nullptr;
      const gchar* path = nullptr;
      g_variant_get(reply.get(), "((&s&o))", &bus, &path);
      Ref next{bus, path};
      // A null path or the element itself means nothing deeper. A call that fails without stopping
      // the query ends the loop too, and the element reached so far is the answer.
      if (next.path == kNullPath || next == current) break;
      current = std::move(next);
    }
    if (m_stopped) return std::nullopt;
    return current;
  }

  // Asks the bus daemon which process owns the name.
  std::optional<std::uint32_t> process_id(const std::string& bus_name) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                 g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"),
                                                 G_DBUS_CALL_FLAGS_NONE, call_timeout(), nullptr, &raw));
    ErrorPtr error(raw);
    note(error.get());
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return pid;
  }

 private:
  VariantPtr call(const Ref& ref, const char* iface, const char* method, GVariant* params, const char* reply_type) {
    if (m_stopped) {
      // g_variant_new() returns a floating reference that the D-Bus call would have consumed. With
      // no call made, it is sunk and dropped here to avoid a leak.
      if (params != nullptr) g_variant_unref(g_variant_ref_sink(params));
      return nullptr;
    }
    GError* raw = nullptr;
    // GDBus checks the reply against `reply_type` and turns a mismatch into an error, so callers
    // can unpack a non-null reply with the matching format.
    VariantPtr reply(g_dbus_connection_call_sync(m_bus, ref.bus.c_str(), ref.path.c_str(), iface, method, params,
                                                 G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                 call_timeout(), nullptr, &raw));
    ErrorPtr error(raw);
    note(error.get());
    return reply;
  }

  // Time for the next call: the rest of the budget, at most kCallTimeoutMs. With 3000 ms left it
  // gives 1000, with 250 ms left 250.
  int call_timeout() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    if (left <= 0) {
      m_stopped = true;
      // The current call still goes out with 1 ms, as GDBus reads -1 as its default time-out;
      // later ones through call() return at once.
      return 1;
    }
    return static_cast<int>(std::min<long long>(left, kCallTimeoutMs));
  }

  // A failed read skips its element; a time-out or a lost bus ends the query.
  void note(const GError* error) {
    if (error == nullptr) return;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) || Clock::now() >= m_deadline)
      m_stopped = true;
  }

  std::optional<std::uint32_t> role(const Ref& ref) {
    // Bus names contain no slash and object paths start with one, so the joined key is
    // unambiguous. Failed reads are cached as well and not retried.
    if (const auto it = m_roles.find(ref.bus + ref.path); it != m_roles.end()) return it->second;
    VariantPtr reply = call(ref, kAccessible, "GetRole", nullptr, "(u)");
    std::optional<std::uint32_t> r;
    if (reply) {
      guint32 value = 0;
      g_variant_get(reply.get(), "(u)", &value);
      r = value;
    }
    m_roles.emplace(ref.bus + ref.path, r);
    return r;
  }

  bool showing(const Ref& ref) {
    VariantPtr reply = call(ref, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) return false;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(au)", &iter);
    std::vector<guint32> words;
    guint32 word = 0;
    while (g_variant_iter_next(iter, "u", &word)) words.push_back(word);
    g_variant_iter_free(iter);
    const auto bit = static_cast<std::size_t>(ATSPI_STATE_SHOWING);
    // The states are a bit set in 32-bit words: state 40 would be bit 8 of word 1. The size check
    // treats a short array as not showing.
    return bit / 32 < words.size() && (words[bit / 32] >> (bit % 32) & 1u) != 0;
  }

  // Borrowed: the connection in query() is declared before the tree and so outlives it.
  GDBusConnection* m_bus;
  Clock::time_point m_deadline;
  bool m_stopped = false;
  std::map<std::string, std::optional<std::uint32_t>> m_roles;
};

// Half-open, so adjoining boxes do not both claim their shared edge: x = 10 with width 5 holds 10
// and 14 but not 15.
bool contains(const ElementBox& b, double x, double y) {
  return b.x <= x && x < b.x + b.width && b.y <= y && y < b.y + b.height;
}

std::int32_t query(double x, double y, ElementSink& sink) {
  XConnection xconn;
  if (!xconn.valid()) return -3;
  Outcome outcome = Outcome::NoBus;
  const auto bus = accessibility_bus(xconn, outcome);
  if (!bus) return outcome == Outcome::NoBus ? -1 : -3;

  // The window under the point, other processes only, and its process.
  const double scale = xconn.gdk_scale();
  // Listed windows are in pixels while the caller's point is not: x = 100.5 at scale 2 becomes
  // 201.
  const double px = x * scale;
  const double py = y * scale;
  std::optional<std::uint32_t> pid;
  for (const auto& w : listed_windows(xconn)) {
    if (w.x <= px && px < double(w.x) + w.width && w.y <= py && py < double(w.y) + w.height) {
      pid = w.pid;
      break;
    }
  }
  if (!pid) return -2;

  BusTree tree(bus.get(), Clock::now() + kQueryBudget);
  std::optional<Ref> app;
  for (const auto& candidate : tree.children(Ref{kRegistryName, kRootPath})) {
    if (tree.stopped()) break;
    // `pid` is known to be set here, so a failed lookup, which gives none, cannot match it.
    if (tree.process_id(candidate.bus) == pid) {
      app = candidate;
      break;
    }
  }
  if (tree.stopped()) return -3;
  if (!app) return -2;

  // Floor rather than a plain cast, which would round -0.5 to 0 instead of -1. The accessibility
  // side is asked in points, without the display scale.
  const auto ix = static_cast<gint32>(std::floor(x));
  const auto iy = static_cast<gint32>(std::floor(y));
  std::optional<Ref> hit;
  for (const auto& top : tree.children(*app)) {
    if (tree.stopped()) break;
    if (const auto b = tree.box(top); b && contains(*b, ix, iy)) {
      hit = tree.deepest_at(top, ix, iy);
      break;
    }
  }
  if (tree.stopped()) return -3;
  if (!hit) return -2;

  const Ref root = climb_to_window(tree, *hit);
  walk_elements(tree, root, 0, sink);
  // Elements may already be in the caller's buffers at this point, but a walk cut short is
  // reported as a failure, not as a partial count.
  if (tree.stopped()) return -3;
  return sink.count;
}

}  // namespace
}  // namespace varnel::native

using namespace varnel::native;

extern "C" int32_t vnl_ax_elements_at(double x, double y, ShimRect* rects, char* label_slots, int32_t capacity) {
  if (!std::isfinite(x) || !std::isfinite(y)) return -2;
  // A null buffer or a negative capacity becomes capacity 0; the query still runs and can return
  // its error codes.
  ElementSink sink{rects, label_slots, rects != nullptr && label_slots != nullptr ? std::max(capacity, 0) : 0, 0};
  try {
    return query(x, y, sink);
  } catch (...) {
    // Exceptions must not cross the C boundary, so they end here as a failure code.
    return -3;
  }
}
