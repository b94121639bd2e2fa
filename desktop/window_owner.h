#pragma once

#include "desktop/window.h"
#include "kit/result.h"

namespace desktop {

// Makes `window` a transient of the top-level window of another program that stands frontmost at (x, y) (root
// window pixels), as a window manager lists its windows. A window manager keeps a transient above its owner, also
// when the owner is full screen and focused, where a window kept above all others goes beneath it. Nothing changes
// (and ok is answered) when no window manager lists its windows or no other program's window is there. The window
// must be realised; best before it is shown. Main thread.
varnel::Status keep_above_window_at(const Window& window, int x, int y);

}  // namespace desktop
