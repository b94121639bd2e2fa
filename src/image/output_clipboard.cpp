#include "src/image/output_clipboard.h"

#include <utility>

#include "desktop/clipboard.h"
#include "src/image/png_writer.h"

namespace varnel {

Result<bool> write_clipboard_image(ClipboardImageSink& clipboard, const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return false;
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return fail("image buffer does not match its size");
  Status written = clipboard.write_image(image);
  if (!written) return fail(std::move(written).error());
  return true;
}

bool png_worth_keeping(std::size_t png_size, const RgbaImage& image) {
  return png_size > 0 && png_size < static_cast<std::size_t>(image.width) * image.height * 3;
}

Status FrameworkClipboard::write_image(const RgbaImage& image) {
  // The clipboard keeps the PNG alone, so handing it the pixels as well would only copy them.
  if (png_worth_keeping(m_png.size(), image))
    return desktop::write_clipboard_png(std::move(m_png), image.width, image.height);
  // The clipboard's PNG keeps the alpha channel even when every pixel is opaque. It is encoded while the clipboard
  // is already taken; a paste that asks for it sooner waits.
  return desktop::write_clipboard_image_encoding(
      desktop::ClipboardImage{image.width, image.height, image.pixels}, [](const desktop::ClipboardImage& pixels) {
        return encode_png_rgba_string(PixelView{pixels.rgba.data(), static_cast<int>(pixels.width),
                                                static_cast<int>(pixels.height),
                                                static_cast<std::size_t>(pixels.width) * 4, PixelLayout::Rgba});
      });
}

Result<bool> write_clipboard_image(const RgbaImage& image) {
  FrameworkClipboard clipboard;
  return write_clipboard_image(clipboard, image);
}

Result<bool> write_clipboard_pixels(const PagePixels& pixels) {
  if (pixels.width == 0 || pixels.height == 0) return false;
  Status written = desktop::write_clipboard_png_encoding(pixels.width, pixels.height,
                                                         [pixels]() { return encode_png_rgba_string(pixels.view()); });
  if (!written) return fail(std::move(written).error());
  return true;
}

Result<bool> write_clipboard_image(const RgbaImage& image, std::string png) {
  FrameworkClipboard clipboard(std::move(png));
  return write_clipboard_image(clipboard, image);
}

}  // namespace varnel
