#include "src/image/output_clipboard.h"

#include <string>
#include <utility>

#include "desktop/clipboard.h"
#include "src/image/png_writer.h"

namespace varnel {

Result<bool> write_clipboard_image(ClipboardImageSink& clipboard, const Image& image) {
  if (image.empty()) return false;
  Status written = clipboard.write_image(image);
  if (!written) return fail(std::move(written).error());
  return true;
}

bool png_worth_keeping(std::size_t png_size, const Image& image) {
  return png_size > 0 && png_size < static_cast<std::size_t>(image.width()) * image.height() * 3;
}

Status FrameworkClipboard::write_image(const Image& image) {
  if (image.png && png_worth_keeping(image.png->size(), image))
    return desktop::write_clipboard_png(*image.png, image.width(), image.height());
  // The clipboard's PNG keeps the alpha channel even when every pixel is opaque. It is encoded while the clipboard
  // is already taken; a paste that asks for it sooner waits.
  return desktop::write_clipboard_png_encoding(image.width(), image.height(),
                                               [image]() { return encode_png_rgba_string(image.pixels); });
}

Result<bool> write_clipboard_image(const Image& image) {
  FrameworkClipboard clipboard;
  return write_clipboard_image(clipboard, image);
}

}  // namespace varnel
