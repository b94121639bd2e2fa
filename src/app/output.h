#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "src/app/page_pixels.h"

namespace varnel {

// An image as the output helpers pass it around: 8-bit RGBA, not premultiplied, rows top to bottom without
// padding. Invariant: pixels.size() == width * height * 4 (a zero width or height has no pixels).
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const RgbaImage&) const = default;
};

// Images larger than this on a side, or in total, are refused before anything is allocated for their pixels.
inline constexpr std::uint32_t kMaxImageSide = 32768;
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

// "data:image/png;base64," followed by strict standard base64 of a PNG, to 8-bit RGBA. Errors: "unsupported data
// url" when the prefix is not exactly that; otherwise the base64 or PNG decoder's text. Any thread.
Result<RgbaImage> decode_png_data_url(std::string_view url);

// decode_png_data_url that also hands back the PNG bytes it decoded (for write_clipboard_image with a PNG).
struct DecodedPng {
  RgbaImage image;
  std::string png;
};
Result<DecodedPng> decode_png_data_url_with_bytes(std::string_view url);

// Decodes PNG bytes to 8-bit RGBA (grey, palette, RGB and 16-bit expanded or reduced), with the size limits above.
Result<RgbaImage> decode_png(std::string_view png_bytes);

// A standard PNG of the image: colour type 2 when every alpha is 255, else 6; no ancillary chunks.
// nullopt for a zero width or height. Any thread.
std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// Local time now as yyyyMMdd-HHmmss (15 characters).
std::string local_timestamp();
// The same for a given instant and UTC offset (east positive).
std::string local_timestamp(std::chrono::system_clock::time_point at, std::chrono::seconds utc_offset);

// Replaces each of < > : " / \ | ? * by "_"; an empty name gives "Screenshot". Nothing else changes.
std::string sanitize_file_name(std::string_view name);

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
