// The GTK decoder of the rarer image formats, which a fuzz target does not link: those formats are GTK's to
// parse; the target fuzzes the PNG, JPEG and TIFF readers and what picks among them.
#include "desktop/clipboard.h"

namespace desktop {

varnel::Result<ClipboardImage> decode_image_bytes(std::string_view) { return varnel::fail("not in this build"); }

}  // namespace desktop
