#pragma once

#include "src/image/output.h"

// Telling the screen under a capture's region from what the program's own windows leave over it at the start.
namespace varnel {

// Whether `shown` is `reference` (the same region, same size) with a good part of it darkened: a dimming layer, a
// shadow or a part a compositing manager has not painted yet (black) lies over it. Content that moved or changed
// in place keeps roughly its brightness. Compared in tiles, so that a dark band is seen beside bright ones; tiles
// too dark to dim visibly count for nothing. Different sizes answer false.
bool darker_than(const RgbaImage& shown, const RgbaImage& reference);

}  // namespace varnel
