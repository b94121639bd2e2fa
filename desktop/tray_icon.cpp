/*
 * Puts one icon in the desktop's tray by either of two routes: a StatusNotifierItem object on the
 * session bus, or a GtkStatusIcon in the older XEmbed tray. TrayIcon::create exports the object
 * and offers it to the watcher service, and shows the status icon when that does not work. From
 * then on a watch on the watcher's bus name switches between the two routes, with Impl::host
 * recording the current one. Clicks from both routes meet in Impl::report. The picture is drawn
 * from the SVG for each size asked for, with the caller's fixed RGBA bitmap as the fallback.
 */
#include "desktop/tray_icon.h"

#include "desktop/glib_ptr.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string_view>

namespace desktop {
namespace {

// Handed to GLib through data(), which needs a terminating NUL. The view covers a whole literal,
// so it has one; a view of part of a string would not.
constexpr std::string_view kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// The sizes a StatusNotifierItem host chooses from when the artwork is an SVG (panels at scale 1 and 2).
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64, 128};

// Gives null for empty input, a size below 1, a missing SVG loader, a failed decode, or a result
// that is not exactly size x size with four 8-bit channels. render_svg_rgba relies on that last
// check when it copies size * 4 bytes from each row.
GObjectPtr<GdkPixbuf> render_svg(std::string_view svg, int size) {
  if (svg.empty() || size <= 0) return nullptr;
  GError* raw_error = nullptr;
  const GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("svg", &raw_error));
  const GErrorPtr error(raw_error);
  if (!loader) return nullptr;
  // Has to come before the first write: the loader settles the size while it parses the data.
  gdk_pixbuf_loader_set_size(loader.get(), size, size);
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr) != FALSE;
  // Closed whatever the write did: a loader left open complains when it goes.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
  if (!written || !closed) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != size || gdk_pixbuf_get_height(pixbuf) != size ||
      gdk_pixbuf_get_n_channels(pixbuf) != 4 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return nullptr;
  }
  // The loader owns the pixbuf and is released on return, so the caller needs a reference of its
  // own.
  return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// GDBus checks the arguments of incoming calls against this description before on_method runs, so
// on_method can unpack them without testing their types. Each value that Impl::property builds
// must have the type declared here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::atomic<int> g_item_counter{0};

// Whether a session bus can be reached without GIO's autolaunch, which would start a bus daemon of our own that
// outlives the program.
bool session_bus_configured() {
  // A set address is accepted untested; if nothing answers there, g_bus_get_sync fails in
  // export_item.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat info {};
  // The usual place of a per-user bus: a runtime folder of /run/user/1000 gives
  // /run/user/1000/bus. A plain file of that name does not count.
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

// The state of both routes. GLib and GDK callbacks hold its raw address as their user data, so it
// must not move, and the destructor has to withdraw each of them before the memory goes.
struct TrayIcon::Impl {
  TrayIconOptions options;
  ClickHandler on_click;
  // XEmbed or NoHost is a snapshot taken when show_status_icon last ran; an XEmbed tray that
  // starts or ends later does not change it.
  TrayHost host = TrayHost::NoHost;

  GObjectPtr<GDBusConnection> bus;
  std::unique_ptr<GDBusNodeInfo, GRelease<g_dbus_node_info_unref>> node;
  guint object_id = 0;
  guint watch_id = 0;
  std::string bus_name;
  // Set only when the bus confirms the name as ours. bus_name is filled in before the request, so
  // it says nothing by itself.
  bool name_owned = false;
  std::string watcher_owner;  // the unique name of the watcher that holds the item

  GObjectPtr<GtkStatusIcon> status_icon;
  gulong press_handler = 0;
  gulong size_handler = 0;
  // The icon's XEmbed plug window and the unmaps GDK has seen on it that a map has not yet answered.
  GObjectPtr<GdkWindow> plug;
  int unanswered_unmaps = 0;

  // Tears down in order: the icon, the watch, the export and its name, then the bus and the interface data.
  ~Impl() {
    // GDK finds a filter by its function and data together, so both must equal those given in
    // watch_plug.
    if (plug) gdk_window_remove_filter(plug.get(), balance_plug_map, this);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon) {
      // The handlers go before the icon is hidden, so that nothing emitted while hiding it can
      // call back into this object. size_handler stays 0 when there is no SVG.
      g_signal_handler_disconnect(status_icon.get(), press_handler);
      if (size_handler != 0) g_signal_handler_disconnect(status_icon.get(), size_handler);
      gtk_status_icon_set_visible(status_icon.get(), FALSE);
      status_icon.reset();
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (bus) {
      if (object_id != 0) g_dbus_connection_unregister_object(bus.get(), object_id);
      // g_bus_get_sync hands out one connection shared by the whole process, so dropping our
      // reference need not close it, and the name would stay taken. The call waits at most 1000 ms
      // and its failure is ignored.
      if (name_owned) {
        const GVariantPtr reply(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
      }
      bus.reset();
    }
    node.reset();
  }

  void report(TrayButton button, std::optional<int> x, std::optional<int> y) {
    if (on_click) on_click(TrayClick{button, x, y});
  }

  static void add_pixmap(GVariantBuilder& builder, int size, const std::vector<std::uint8_t>& rgba) {
    // ARGB32 in network byte order, as the StatusNotifierItem protocol wants.
    std::vector<std::uint8_t> argb(rgba.size());
    // Moves alpha from last to first in each pixel: the RGBA bytes 11 22 33 FF become FF 11 22 33.
    // The bound i + 3 leaves out an incomplete pixel at the end.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      argb[i] = rgba[i + 3];
      argb[i + 1] = rgba[i];
      argb[i + 2] = rgba[i + 1];
      argb[i + 3] = rgba[i + 2];
    }
    // GLib copies the bytes, so argb may go out of scope. The new value is floating and the
    // builder takes it over.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", size, size, bytes);
  }

  // Rendered anew each time a host reads IconPixmap. Sizes that fail to render are left out, and
  // the caller's bitmap goes in only when none succeeded, as with an SVG that is empty or cannot
  // be decoded.
  GVariant* icon_pixmap() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    bool drawn = false;
    for (const int size : kPixmapSizes) {
      if (auto rgba = render_svg_rgba(options.svg, size)) {
        add_pixmap(builder, size, *rgba);
        drawn = true;
      }
    }
    if (!drawn) add_pixmap(builder, options.size, options.rgba);
    return g_variant_builder_end(&builder);
  }

  // Returns a new floating value that passes to the caller, or null for an unknown name, which
  // on_get_property turns into an error.
  GVariant* property(const char* name) const {
    const std::string_view n(name);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(options.id.c_str());
    if (n == "Title") return g_variant_new_string(options.title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
    if (n == "IconPixmap") return icon_pixmap();
    if (n == "ToolTip") {
      // With no children to take a type from, the array needs its element type spelled out; the @
      // in the format below then inserts this ready-made value.
      GVariant* empty = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
      return g_variant_new("(s@a(iiay)ss)", "", empty, options.title.c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // An object path may not be empty, so an item without a menu still has to name a valid one.
    // Nothing is exported there by this code.
    if (n == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
    return nullptr;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view m(method);
    // Answered before the click is reported, so the host's call does not wait for whatever
    // on_click does.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Scroll carries an integer and a string, which the "(ii)" below would not match, so it has to
    // leave first.
    if (m == "Scroll") return;
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    if (m == "Activate") self->report(TrayButton::Left, x, y);
    if (m == "ContextMenu") self->report(TrayButton::Right, x, y);
    if (m == "SecondaryActivate") self->report(TrayButton::Middle, x, y);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer data) {
    GVariant* value = static_cast<Impl*>(data)->property(name);
    // GDBus expects either a value or a set error from a property getter, never neither.
    if (value == nullptr) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    }
    return value;
  }

  // Exports the item and takes its well-known name; false when there is no session bus or the export fails.
  bool export_item() {
    if (!session_bus_configured()) return false;
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    // A session bus that goes away takes the tray item with it, not the program.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    node.reset(g_dbus_node_info_new_for_xml(kItemXml, nullptr));
    if (!node) return false;
    // The null entry is the property setter, not needed because the interface declares its
    // properties read-only.
    static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
    // The object is exported before the name is requested, so whoever finds the name also finds
    // the object. object_id is kept even if a later step fails, and the destructor then withdraws
    // the export.
    object_id =
        g_dbus_connection_register_object(bus.get(), kItemPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    if (object_id == 0) return false;
    // Process id plus a counter keeps the names of several icons apart: in process 4242 the first
    // is org.kde.StatusNotifierItem-4242-1, the next ends in -2.
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_item_counter);
    const GVariantPtr reply(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", bus_name.c_str(), 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    // Any other code is a failure, such as 3 when another connection already holds the name.
    name_owned = result == 1;  // primary owner
    return name_owned;
  }

  // Needs a successful export_item, since it passes bus_name to the watcher. Any reply counts as
  // acceptance. It blocks for up to 3 s for the registration and 2 s for the owner lookup, also
  // when on_watcher_appeared calls it from the main loop.
  bool register_with_watcher() {
    GError* raw_error = nullptr;
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), kWatcherName.data(), kWatcherPath, kWatcherName.data(), "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &raw_error));
    const GErrorPtr error(raw_error);
    if (!reply) return false;
    // Remembers which watcher took the item, for the comparison in on_watcher_appeared. If this
    // lookup fails the item is registered all the same; the owner stays unknown and the next
    // appearance registers once more.
    const GVariantPtr owner(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetNameOwner", g_variant_new("(s)", kWatcherName.data()), G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    if (owner) {
      const gchar* text = nullptr;
      // The & borrows the text from the reply, so it is copied into watcher_owner while the reply
      // is still alive.
      g_variant_get(owner.get(), "(&s)", &text);
      watcher_owner = text;
    }
    return true;
  }

  // If create registered with the watcher :1.42, the watch's first report names :1.42 and is
  // skipped. When that watcher restarts as :1.57, on_watcher_vanished has cleared the stored
  // owner, so the item is registered again. The status icon is hidden only after registration
  // succeeds, so a failed attempt leaves a visible icon in place.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The watcher that already holds the item (the watch reports it once when it starts) gets no second request.
    if (self->host == TrayHost::StatusNotifier && owner != nullptr && self->watcher_owner == owner) return;
    if (self->register_with_watcher()) {
      self->host = TrayHost::StatusNotifier;
      self->hide_status_icon();
    }
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_owner.clear();
    // The watch also reports a missing watcher once when it starts. By then create has already
    // shown the status icon, and this condition keeps it from being set up again.
    if (self->host == TrayHost::StatusNotifier || !self->status_icon) self->show_status_icon();
  }

  static gboolean on_status_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    // Only the press itself: double and triple presses and the release are parts of clicks already reported.
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    auto* self = static_cast<Impl*>(data);
    // Any button other than 1 and 3 counts as Middle. A press of button 3 at root position
    // (1900.6, 12.0) is reported as Right at 1900, 12, since the casts cut off the fraction.
    const TrayButton button = event->button == 1   ? TrayButton::Left
                              : event->button == 3 ? TrayButton::Right
                                                   : TrayButton::Middle;
    self->report(button, static_cast<int>(event->x_root), static_cast<int>(event->y_root));
    return TRUE;
  }

  // A running XEmbed tray owns an X selection named after its screen, _NET_SYSTEM_TRAY_S0 for
  // screen 0. On a display that is not X11, such as Wayland, the answer is false.
  static bool xembed_tray_running() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const std::string atom = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    return XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, atom.c_str())) != None;
  }

  // GDK freezes a toplevel's updates when it shows or unmaps it and thaws them at each MapNotify. The tray, not
  // GDK, maps an XEmbed plug, so the plug's first MapNotify thaws a freeze nobody made: it takes GtkWindow's own
  // freeze for a pending configure request, whose thaw then fails with "gdk_window_thaw_toplevel_updates:
  // assertion ... failed". Runs before GDK sees the event and freezes once for each map no unmap preceded.
  static GdkFilterReturn balance_plug_map(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto* event = static_cast<const XEvent*>(xevent);
    // Window and event are equal only when the event was delivered to the window itself and not to
    // its parent, so one unmap is counted once. In the sequence map, unmap, map, the first map
    // finds 0 and adds a freeze, the unmap raises the count to 1, and the second map only brings
    // it back to 0, because GDK froze the window itself at the unmap.
    if (event->type == UnmapNotify && event->xunmap.window == event->xunmap.event) ++self->unanswered_unmaps;
    if (event->type == MapNotify && event->xmap.window == event->xmap.event) {
      if (self->unanswered_unmaps > 0) {
        --self->unanswered_unmaps;
      } else {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_freeze_toplevel_updates_libgtk_only(self->plug.get());
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
    }
    // GDK must still handle the event: its thaw at the map is what the freeze above pairs with.
    return GDK_FILTER_CONTINUE;
  }

  void watch_plug() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const guint32 xid = gtk_status_icon_get_x11_window_id(status_icon.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    GdkWindow* window = xid != 0 ? gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid) : nullptr;
    // The same plug keeps its filter and its count; starting over would forget an unmap still
    // waiting for its map.
    if (window == nullptr || window == plug.get()) return;
    // Done before the reset below, which may drop the last reference to the old window. The count
    // belongs to one window, so it starts at 0 for the new one.
    if (plug) gdk_window_remove_filter(plug.get(), balance_plug_map, this);
    plug.reset(GDK_WINDOW(g_object_ref(window)));
    unanswered_unmaps = 0;
    gdk_window_add_filter(plug.get(), balance_plug_map, this);
  }

  // Draws the SVG for the XEmbed tray at its icon size and the screen's scale: GTK shows a PNG of exactly the
  // pixels it wants as it is, where a larger picture would be scaled down and blurred. False when it has no SVG.
  bool show_svg_at(int size) {
    if (options.svg.empty() || size <= 0) return false;
    // An icon size of 22 on a screen of scale 2 is rendered at 44 pixels.
    const int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
    const GObjectPtr<GdkPixbuf> pixbuf = render_svg(options.svg, size * scale);
    if (!pixbuf) return false;
    gchar* buffer = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &length, "png", nullptr, nullptr)) return false;
    // Takes ownership of the buffer, so it must not be freed here as well. The status icon is
    // touched only after every step has succeeded; a false return leaves its earlier picture.
    const GBytesPtr png(g_bytes_new_take(buffer, length));
    const GObjectPtr<GIcon> icon(g_bytes_icon_new(png.get()));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_from_gicon(status_icon.get(), icon.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    return true;
  }

  static gboolean on_status_size(GtkStatusIcon*, gint size, gpointer data) {
    // TRUE tells GTK that the picture now fits the new size; FALSE lets it scale the present one.
    return static_cast<Impl*>(data)->show_svg_at(size) ? TRUE : FALSE;
  }

  // Creates the icon on the first call and only shows it again later, then judges the host anew.
  // Needs a GDK display.
  void show_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!status_icon) {
      const GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, options.size, options.size));
      if (pixbuf) {
        const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
        // Copied row by row because the pixbuf may pad its rows while options.rgba has none: at
        // size 22, row 3 starts at byte 3 * 22 * 4 = 264 of the source.
        for (int row = 0; row < options.size; ++row) {
          std::copy_n(options.rgba.data() + static_cast<std::size_t>(row) * options.size * 4,
                      static_cast<std::size_t>(options.size) * 4, pixels + static_cast<std::ptrdiff_t>(row) * stride);
        }
        status_icon.reset(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
      } else {
        status_icon.reset(gtk_status_icon_new());
      }
      gtk_status_icon_set_name(status_icon.get(), options.id.c_str());
      gtk_status_icon_set_title(status_icon.get(), options.title.c_str());
      gtk_status_icon_set_tooltip_text(status_icon.get(), options.title.c_str());
      press_handler = g_signal_connect(status_icon.get(), "button-press-event", G_CALLBACK(on_status_press), this);
      if (!options.svg.empty()) {
        // The signal covers later size changes, so the present size is drawn directly. If that
        // fails, the picture set above stays.
        size_handler = g_signal_connect(status_icon.get(), "size-changed", G_CALLBACK(on_status_size), this);
        (void)show_svg_at(gtk_status_icon_get_size(status_icon.get()));
      }
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    watch_plug();
    // Shown only after watch_plug has installed its filter, which otherwise could miss the first
    // map.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(status_icon.get(), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    host = xembed_tray_running() ? TrayHost::XEmbed : TrayHost::NoHost;
  }

  // Hidden, not destroyed: on_watcher_vanished can show the same icon again with its handlers
  // still connected.
  void hide_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon) gtk_status_icon_set_visible(status_icon.get(), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
};

varnel::Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconOptions options, ClickHandler on_click) {
  // The later copies trust this check and do not test the length again: size 22 needs exactly 22 *
  // 22 * 4 = 1936 bytes. The cast comes first so that the product is computed in size_t and not in
  // int.
  if (options.size <= 0 || options.rgba.size() != static_cast<std::size_t>(options.size) * options.size * 4) {
    return varnel::fail("tray icon artwork has the wrong size");
  }
  // On the heap before anything is registered, because its address goes to GLib. Moving the
  // pointer into the TrayIcon at the end leaves that address unchanged.
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->on_click = std::move(on_click);

  // Export and registration are separate outcomes. An exported item with no watcher to take it
  // still gets the watch, so a later watcher can adopt it; without an export there is nothing to
  // offer and the status icon stays in use.
  bool registered = false;
  if (impl->export_item()) {
    registered = impl->register_with_watcher();
    // Follows the watcher: a host that starts later takes the item, one that ends hands it to the XEmbed tray.
    impl->watch_id =
        g_bus_watch_name_on_connection(impl->bus.get(), kWatcherName.data(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       Impl::on_watcher_appeared, Impl::on_watcher_vanished, impl.get(), nullptr);
  }
  if (registered) {
    impl->host = TrayHost::StatusNotifier;
  } else {
    // Returning here destroys impl, whose destructor withdraws the watch, the export and the name
    // if they were set up.
    if (gdk_display_get_default() == nullptr) return varnel::fail("no display for the tray icon");
    impl->show_status_icon();
  }
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The result has no padding between rows, size * size * 4 bytes in all, whatever row stride the
// pixbuf uses. Any failure in render_svg gives nullopt.
std::optional<std::vector<std::uint8_t>> render_svg_rgba(std::string_view svg, int size) {
  const GObjectPtr<GdkPixbuf> pixbuf = render_svg(svg, size);
  if (!pixbuf) return std::nullopt;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const auto row_bytes = static_cast<std::size_t>(size) * 4;
  std::vector<std::uint8_t> rgba(row_bytes * static_cast<std::size_t>(size));
  for (int row = 0; row < size; ++row) {
    std::copy_n(pixels + static_cast<std::ptrdiff_t>(row) * stride, row_bytes,
                rgba.data() + static_cast<std::size_t>(row) * row_bytes);
  }
  return rgba;
}
// Defaulted here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
TrayIcon::~TrayIcon() = default;

// The value can change after create, as the watcher comes and goes.
TrayHost TrayIcon::host() const { return m_impl->host; }

std::optional<std::string> TrayIcon::bus_name() const {
  if (!m_impl->name_owned) return std::nullopt;
  return m_impl->bus_name;
}

}  // namespace desktop
