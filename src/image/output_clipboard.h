#pragma once

// The output helpers' side of the system clipboard: images put on it as PNGs encoded by the program's own writer.
// Apart from src/image/output.h so that what only encodes and decodes (the command-line program's capture) does
// not link the GUI toolkit the clipboard needs.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "src/base/pixel_view.h"

namespace varnel {

// Called once, in the blocking pool, with the whole PNG the clipboard serves (empty when none could be made),
// before any paste has all of it: a paste that asks meanwhile may get its first pieces, but its end waits for the
// return.
using BeforeServingPng = std::function<void(std::string_view png)>;

// The system clipboard as the image helpers need it; the real one wraps the framework's clipboard (main thread
// there), tests use a fake.
class ClipboardImageSink {
 public:
  virtual ~ClipboardImageSink() = default;
  // Puts the image on the clipboard; the clipboard's error text on failure.
  virtual Status write_image(const Image& image) = 0;
};

// true: written; false: an image without pixels, the clipboard untouched; or the clipboard's error text.
Result<bool> write_clipboard_image(ClipboardImageSink& clipboard, const Image& image);

// The framework's clipboard (desktop/clipboard.h), which keeps only the image's PNG (other formats are decoded
// from it on request). The clipboard is taken at once; the PNG is the one the image was decoded from when it is
// compressed (see png_worth_keeping), else one encoded in parallel in the blocking pool straight from where the
// pixels lie (RGB when every pixel is opaque; the image is kept until then), each stripe served to a waiting paste
// as soon as it is compressed. Main thread only, like the clipboard itself.
class FrameworkClipboard final : public ClipboardImageSink {
 public:
  FrameworkClipboard() = default;
  explicit FrameworkClipboard(BeforeServingPng before_serving) : m_before_serving(std::move(before_serving)) {}
  Status write_image(const Image& image) override;

 private:
  BeforeServingPng m_before_serving;
};

// Whether a PNG of `image` is compressed enough to hand out as it is: one no smaller than the image's raw RGB
// pixels (an uncompressed PNG, as a caller may send for a copy) is encoded afresh instead.
bool png_worth_keeping(std::size_t png_size, const Image& image);

// write_clipboard_image through the framework's clipboard. Main thread only.
Result<bool> write_clipboard_image(const Image& image, BeforeServingPng before_serving = {});

}  // namespace varnel
