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
  const bool keep = image.png && png_worth_keeping(image.png->size(), image);
  if (keep && !m_before_serving) return desktop::write_clipboard_png(*image.png, image.width(), image.height());
  // The clipboard is taken at once and its PNG made meanwhile; a paste that asks sooner waits.
  return desktop::write_clipboard_png_encoding(image.width(), image.height(),
                                               [image, keep, before_serving = m_before_serving]() {
                                                 std::string png = keep ? *image.png : encode_png_string(image.pixels);
                                                 if (before_serving) before_serving(png);
                                                 return png;
                                               });
}

Result<bool> write_clipboard_image(const Image& image, BeforeServingPng before_serving) {
  FrameworkClipboard clipboard(std::move(before_serving));
  return write_clipboard_image(clipboard, image);
}

}  // namespace varnel
