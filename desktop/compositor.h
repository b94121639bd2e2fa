#pragma once

namespace desktop {

// Whether a compositing manager holds the default screen's selection (what GDK asks for is_composited), asked on
// a connection of its own, so it can be known before GDK opens the display. False when the display is unreachable.
bool compositor_running();

}  // namespace desktop
