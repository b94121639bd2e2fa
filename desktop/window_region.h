#pragma once
// The visible region of a see-through window on a desktop without a compositing manager.
#include <optional>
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

// One step in building a window's input region: a rectangle (logical pixels of the window) that takes the pointer,
// or one cut out of what earlier steps took, so that it passes the pointer to the windows below.
struct InputStep {
  ShapeRect rect;
  bool take = true;
};

// Where the window takes the pointer (its X input shape): none given, all of it; else the region the steps build in
// order, starting from nothing, and the rest of the window passes the pointer to the windows below. The server
// routes every press by it at once, so a press is never sent below a part that takes it, however late the program
// answers. Any thread (forwarded to the main thread without waiting; calls take effect in the order made); fails
// once the window is gone.
varnel::Status set_window_input_region(const Window& window, std::optional<std::vector<InputStep>> steps);

}  // namespace desktop
