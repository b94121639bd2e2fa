#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/growing_bytes.h"
#include "kit/result.h"

// Serving the CLIPBOARD selection from an X connection and a thread of this process's own, beside GTK's main loop:
// an image whose PNG may still be growing, each piece handed to a paste as soon as it is there (the INCR protocol),
// so a paste overlaps the making of the PNG instead of waiting for all of it. GTK's own clipboard calls take the
// selection back as usual: this connection is then told and stops offering the image.
namespace desktop {

// Takes the CLIPBOARD selection of the X display `display_name` (empty: $DISPLAY) for an image of width x height
// whose PNG is `png`, and returns once this process owns it (or failed to). Offers image/png, served from `png`
// as it grows (the end of a paste's transfer waits until `png` is closed), and the other image types GTK can
// write, converted from the whole PNG on request. A transfer that began goes on after another program took the
// selection. Any thread.
varnel::Status serve_clipboard_png(const std::string& display_name, std::uint32_t width, std::uint32_t height,
                                   std::shared_ptr<GrowingBytes> png);

}  // namespace desktop
