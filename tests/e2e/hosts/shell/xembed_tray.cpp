// A minimal XEmbed system tray for tests: owns _NET_SYSTEM_TRAY_S0, docks every icon that asks, side by side in
// a 240x40 window at the top left, and prints {"event":"docked","window":...,"x":...,"y":...} for each (the icon's
// position on the screen), after {"event":"ready"}.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace {

// An icon may be gone before it is docked; that request is passed over.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main() {
  // Xlib's default handler ends the process on a protocol error, so this one is set before any
  // window of another client is touched.
  XSetErrorHandler(ignore_errors);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Window tray = XCreateSimpleWindow(display, root, 0, 0, 240, 40, 0, 0, 0x404040);
  // Override-redirect has to be set before the window is mapped: it keeps a window manager from
  // moving or framing the tray, and the printed positions count on its staying at 0,0.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(display, tray, CWOverrideRedirect, &attributes);
  XSelectInput(display, tray, SubstructureNotifyMask | StructureNotifyMask);
  XMapRaised(display, tray);

  const std::string selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, selection_name.c_str(), False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom manager = XInternAtom(display, "MANAGER", False);
  const Atom orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);
  // Xlib takes format 32 property data as an array of long, even where long is 64 bits wide. Zero
  // is the horizontal orientation.
  long horizontal = 0;
  XChangeProperty(display, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&horizontal), 1);
  XSetSelectionOwner(display, selection, tray, CurrentTime);
  // XSetSelectionOwner reports no result, so ownership is confirmed by asking the server.
  if (XGetSelectionOwner(display, selection) != tray) return 3;

  // Tells icons that were already waiting for a tray that one now exists. It goes out after
  // ownership is confirmed, so a client that reacts by looking up the selection owner finds this
  // window.
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = manager;
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(tray);
  XSendEvent(display, root, False, StructureNotifyMask, &announce);
  // Xlib queues requests; the flush sends the announcement before "ready" is printed.
  XFlush(display);
  std::printf("{\"event\":\"ready\"}\n");
  std::fflush(stdout);

  int docked = 0;
  while (true) {
    XEvent event;
    XNextEvent(display, &event);
    // A zero in the second field is the dock request, and the third field then carries the icon's
    // window. Other opcodes, such as balloon messages, are skipped.
    if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.data.l[1] != 0) continue;
    const Window icon = static_cast<Window>(event.xclient.data.l[2]);
    // Slots are 32 apart for icons 24 wide: the first starts at 8, the second at 40, the third at
    // 72. The slot is counted before the icon is known to exist, so one that vanished leaves a
    // gap.
    const int x = 8 + docked * 32;
    ++docked;
    XReparentWindow(display, icon, tray, x, 8);
    XResizeWindow(display, icon, 24, 24);
    XEvent notify{};
    notify.xclient.type = ClientMessage;
    notify.xclient.window = icon;
    notify.xclient.message_type = xembed;
    notify.xclient.format = 32;
    notify.xclient.data.l[0] = CurrentTime;
    notify.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    notify.xclient.data.l[3] = static_cast<long>(tray);
    notify.xclient.data.l[4] = 0;
    XSendEvent(display, icon, False, NoEventMask, &notify);
    XMapRaised(display, icon);
    // Waits until the server has handled the reparent, resize and map, and any errors from them
    // have reached ignore_errors, before the icon is queried.
    XSync(display, False);
    XWindowAttributes state{};
    // Zero means the window is gone, so no "docked" line is printed for it.
    if (XGetWindowAttributes(display, icon, &state) == 0) continue;
    // Reports the icon's centre: 20,20 for the first and 52,20 for the second. Tray coordinates
    // equal screen coordinates because the tray sits at 0,0 without a border.
    std::printf("{\"event\":\"docked\",\"window\":%lu,\"x\":%d,\"y\":%d}\n", icon, x + 12, 8 + 12);
    std::fflush(stdout);
  }
}
