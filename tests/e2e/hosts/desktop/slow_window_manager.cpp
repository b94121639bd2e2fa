// A window manager that is slow to focus, for tests: it advertises _NET_ACTIVE_WINDOW (so programs ask it for the
// focus instead of taking it), maps and configures windows as they ask at once, but holds every activation request
// back until a line "focus" comes on its standard input; then it focuses the window last asked for, and any asked
// later at once. Prints {"event":"ready"} once it manages the screen, and {"event":"focused","window":N} for each
// window it focuses. After a line "hold" it holds map requests back as well, until a line "map": then it maps the
// windows asked for, and any asked later at once.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool g_refused = false;

// A window may be gone before a request about it is carried out; that request is passed over.
int note_errors(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) g_refused = true;  // another window manager runs
  return 0;
}

void focus(Display* display, Window window) {
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  std::printf("{\"event\":\"focused\",\"window\":%lu}\n", window);
  std::fflush(stdout);
}

}  // namespace

int main() {
  XSetErrorHandler(note_errors);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
  if (g_refused) return 3;

  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Window own = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  for (const Window w : {root, own}) {
    XChangeProperty(display, w, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&own), 1);
  }
  const char* title = "slow_window_manager";
  XChangeProperty(display, own, name, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                  static_cast<int>(std::strlen(title)));
  const Atom hints[] = {active, check, name};
  XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                  3);
  XSync(display, False);
  std::printf("{\"event\":\"ready\"}\n");
  std::fflush(stdout);

  bool focusing = false;
  Window asked = None;
  bool mapping = true;
  std::vector<Window> to_map;
  std::string input;
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapRequest) {
        if (mapping) {
          XMapWindow(display, event.xmaprequest.window);
        } else {
          to_map.push_back(event.xmaprequest.window);
        }
      } else if (event.type == ConfigureRequest) {
        const XConfigureRequestEvent& r = event.xconfigurerequest;
        XWindowChanges changes{};
        changes.x = r.x;
        changes.y = r.y;
        changes.width = r.width;
        changes.height = r.height;
        changes.border_width = r.border_width;
        changes.sibling = r.above;
        changes.stack_mode = r.detail;
        XConfigureWindow(display, r.window, static_cast<unsigned int>(r.value_mask), &changes);
      } else if (event.type == ClientMessage && event.xclient.message_type == active) {
        asked = event.xclient.window;
        if (focusing) focus(display, asked);
      }
    }
    XFlush(display);
    pollfd fds[] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return 4;
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[256];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) return 0;  // the test is gone
      input.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
        const std::string line = input.substr(0, end);
        if (line == "focus") {
          focusing = true;
          if (asked != None) focus(display, asked);
        } else if (line == "hold") {
          mapping = false;
        } else if (line == "map") {
          mapping = true;
          for (const Window w : to_map) XMapWindow(display, w);
          to_map.clear();
        }
        input.erase(0, end + 1);
      }
    }
  }
}
