#pragma once

// A window's own background in the X server: what the server paints into it the moment it is mapped, before
// any client has drawn. No X types here.

#include <cstdint>

namespace varnel::native {

// Makes `bgrx` (blue, green, red, unused; rows width * 4 bytes apart), darkened by `dim` (0: as it is, 1: black,
// as black drawn over it with that opacity), the background of the X window `window`. Over a connection of its
// own, so any thread. False, and nothing changed, when the window is gone, is not width x height, or does not
// have the screen's 24-bit depth with 32-bit little-endian pixels.
bool set_window_background(std::uint32_t window, const std::uint8_t* bgrx, int width, int height, double dim);

}  // namespace varnel::native
