/*
 * Puts an image on the clipboard as a PNG. The overload without a sink wraps the framework's
 * clipboard and passes on to the one with a sink, which turns an image without pixels away before
 * anything is written. The framework's sink then reuses the PNG the image came from if it is small
 * enough, or encodes the pixels when the PNG is asked for.
 */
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

// The bound is strict: for 100 x 100 pixels it is 30000 bytes, so a PNG of 29999 is kept and one
// of 30000 is not.
bool png_worth_keeping(std::size_t png_size, const Image& image) {
  return png_size > 0 && png_size < static_cast<std::size_t>(image.width()) * image.height() * 3;
}

Status FrameworkClipboard::write_image(const Image& image) {
  const bool keep = image.png && png_worth_keeping(image.png->size(), image);
  if (keep && !m_before_serving) return desktop::write_clipboard_png(*image.png, image.width(), image.height());
  if (keep) {
    // The lambda holds its own copies of the image and the callback, since it may run after this
    // call has returned.
    return desktop::write_clipboard_png_streamed(
        image.width(), image.height(), image.png->size(),
        [image, before_serving = m_before_serving](desktop::GrowingBytes& png) {
          before_serving(*image.png);
          return png.append(*image.png);
        });
  }
  // The clipboard is taken at once and its PNG served as it is made; the image is kept until then.
  return desktop::write_clipboard_png_streamed(
      image.width(), image.height(), png_size_bound(image.pixels),
      [image, before_serving = m_before_serving](desktop::GrowingBytes& png) {
        const bool made = encode_png_pieces(image.pixels, [&png](std::string_view piece) { return png.append(piece); });
        // Only after the last piece is the PNG whole; a failed encoding passes an empty view.
        if (before_serving) before_serving(made ? png.view().bytes : std::string_view());
        return made;
      });
}

Result<bool> write_clipboard_image(const Image& image, BeforeServingPng before_serving) {
  FrameworkClipboard clipboard(std::move(before_serving));
  return write_clipboard_image(clipboard, image);
}

}  // namespace varnel
