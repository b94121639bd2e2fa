#pragma once
// The visible region of a see-through window on a desktop without a compositing manager.
#include <vector>

#include "desktop/window.h"
#include "desktop/window_shape.h"

namespace desktop {

// Without a compositing manager a transparent window is drawn opaque and would hide what lies below it: its X
// bounding shape is then cut to these rectangles (logical pixels of the window; an empty list hides all of it).
// With a compositing manager the window is see-through and any shape is removed. The window keeps the rectangles
// and is cut again when a compositing manager starts or stops. Any thread (forwarded to the main thread without
// waiting); fails once the window is gone.
varnel::Status set_window_visible_region(const Window& window, std::vector<ShapeRect> rects);

}  // namespace desktop
