#pragma once

#include "desktop/window.h"
#include "desktop/window_shape.h"
#include "kit/result.h"

namespace desktop {

// Cuts `hole` (the window's logical pixels) out of the window's bounding shape, so that what lies below shows
// through it and the window's own pixels never cover it, with or without a compositing manager. An empty hole
// restores the full shape. The window must be shown (realised). Main thread.
varnel::Status set_window_hole(const Window& window, ShapeRect hole);

}  // namespace desktop
