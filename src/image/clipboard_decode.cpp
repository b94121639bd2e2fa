/*
 * Picks the decoder from the leading bytes: a recognised signature goes to decode_image, the rest
 * to the desktop decoder, whose result is repacked as RgbaImage.
 */
#include "src/image/clipboard_decode.h"

#include <utility>

#include "desktop/clipboard.h"
#include "src/image/codecs.h"

namespace varnel {

Result<RgbaImage> decode_clipboard_image_bytes(std::string_view bytes) {
  if (const auto format = format_from_content(bytes)) return decode_image(bytes, *format);
  auto image = desktop::decode_image_bytes(bytes);
  if (!image) return fail(image.error());
  return RgbaImage{image->width, image->height, std::move(image->rgba)};
}

}  // namespace varnel
