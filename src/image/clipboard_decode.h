#pragma once

#include <string_view>

#include "kit/result.h"
#include "src/image/output.h"

// Images as clipboard owners serve them; apart from the codecs so that a program without GTK links those alone.
namespace varnel {

// Decodes an image as a clipboard owner served it: PNG, JPEG and TIFF by their content with decode_image, any
// other format GTK reads through the framework's guarded decoder. Every path refuses an image beyond the caps from
// its header, before its pixels are allocated. Slow for a large image, so never on the main thread.
Result<RgbaImage> decode_clipboard_image_bytes(std::string_view bytes);

}  // namespace varnel
