#pragma once
// How a window looks on the screen, beside its page: see-through or opaque, its shape, its shadow, its backdrop and
// the functions the window manager offers for it.
#include "desktop/internal.h"

namespace desktop::detail {

// Main thread, while the window is built: gives it its visual and backdrop and follows the compositing manager.
void dress_window(WindowImpl& window);
// Main thread, while the window is built: keeps its shape, its window-manager functions and its shadow up to date
// as it is realised, resized, mapped and unmapped.
void follow_window_look(WindowImpl& window);

}  // namespace desktop::detail
