/*
 * Asks the X server, over a connection closed again on return, whether anyone owns the default
 * screen's compositing selection, _NET_WM_CM_S0 for screen 0.
 */
#include "desktop/compositor.h"

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace desktop {

bool compositor_running() {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display.get()));
  const Atom selection = XInternAtom(display.get(), name.c_str(), False);
  return XGetSelectionOwner(display.get(), selection) != None;
}

}  // namespace desktop
