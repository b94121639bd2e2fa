// A StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on the session bus and prints
// {"event":"registered","service":...,"sender":...} for every item that registers, after {"event":"ready"}.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// GDBus checks each call's arguments against this description before it runs a handler. Both
// methods take a single string, so on_method can unpack the argument before it looks at the
// method's name; a method with another signature would need its own unpacking.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

// Filled by on_method and read back by on_property. Entries are never removed while the process
// runs, and a service registered twice is listed twice.
std::vector<std::string> g_items;

void on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const gchar* service = nullptr;
  // The "&s" form lends a pointer into `parameters` instead of a copy, so `service` must not
  // outlive this call; g_items stores its own string.
  g_variant_get(parameters, "(&s)", &service);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    g_items.emplace_back(service);
    std::printf("{\"event\":\"registered\",\"service\":\"%s\",\"sender\":\"%s\"}\n", service, sender);
    // Stdout into a pipe is block buffered, so without the flush the test would wait for a line
    // that is still held here.
    std::fflush(stdout);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
  }
  // RegisterStatusNotifierHost does nothing but reach this empty reply. Each call needs one, or
  // the caller waits until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Any name other than the two tested first is answered with the item list. The builder is given
// its type up front, so an empty g_items still yields a valid empty array.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
  const std::string n(name);
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& item : g_items) g_variant_builder_add(&builder, "s", item.c_str());
  return g_variant_builder_end(&builder);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("{\"event\":\"ready\"}\n");
  std::fflush(stdout);
}

// GDBus calls this when the name can't be had at once as well as when it is taken away later.
// `loop` is the user data main passed along.
void on_name_lost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 2;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name appear,
  // or reads "ready", already finds the methods in place.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                               on_name_lost, loop, nullptr);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  // The loop ends only through on_name_lost, so a return from it is reported as failure; 2 means
  // there was no session bus.
  return 1;
}
