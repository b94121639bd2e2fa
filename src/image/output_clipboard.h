#pragma once

// The output helpers' side of the system clipboard: images put on it as PNGs encoded by the program's own writer.
// Apart from src/app/output.h so that what only encodes and decodes (the command-line program's capture) does not
// link the GUI toolkit the clipboard needs.

#include <cstddef>
#include <string>

#include "kit/result.h"
#include "src/image/output.h"
#include "src/base/page_pixels.h"

namespace varnel {

// The system clipboard as the image helpers need it; the real one wraps the framework's clipboard (main thread
// there), tests use a fake.
class ClipboardImageSink {
 public:
  virtual ~ClipboardImageSink() = default;
  // Puts the image on the clipboard; the clipboard's error text on failure.
  virtual Status write_image(const RgbaImage& image) = 0;
};

// true: written; false: a zero-sized image, the clipboard untouched; or the clipboard's error text.
Result<bool> write_clipboard_image(ClipboardImageSink& clipboard, const RgbaImage& image);

// The framework's clipboard (desktop/clipboard.h): offers the image as an RGBA PNG encoded once here, which is
// all it keeps (other formats are decoded from it on request). Main thread only, like the clipboard itself.
class FrameworkClipboard final : public ClipboardImageSink {
 public:
  FrameworkClipboard() = default;
  // `png` holds this very image already encoded (for instance the page's own PNG): pastes of image/png get those
  // bytes and nothing is encoded again, unless they are not compressed (see png_worth_keeping).
  explicit FrameworkClipboard(std::string png) : m_png(std::move(png)) {}
  Status write_image(const RgbaImage& image) override;

 private:
  std::string m_png;
};

// Whether a PNG of `image` is compressed enough to hand out as it is: one no smaller than the image's raw RGB
// pixels (an uncompressed PNG, as a caller may send for a copy) is encoded afresh instead.
bool png_worth_keeping(std::size_t png_size, const RgbaImage& image);

// write_clipboard_image through the framework's clipboard. Main thread only.
Result<bool> write_clipboard_image(const RgbaImage& image);
// The same for pixels a page handed over: the clipboard is taken at once and offers the image's RGBA PNG, encoded
// in parallel in the blocking pool straight from where the pixels lie (they are kept until then). Main thread only.
Result<bool> write_clipboard_pixels(const PagePixels& pixels);
// The same with the image's PNG at hand (see FrameworkClipboard). Main thread only.
Result<bool> write_clipboard_image(const RgbaImage& image, std::string png);

}  // namespace varnel
