/*
 * Finds a QR code in RGBA pixels and hands its text to a clipboard function given by the caller.
 * Both decode overloads end in the one on a pixel view, and the page command runs the scan with
 * the real clipboard. A detector exception is logged and counts as nothing found.
 */
#include "src/snip/snip_qr.h"

// Must stand before the ZXing header, which reads the macro while it is included.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "kit/logging.h"
#include "kit/utf8.h"

namespace varnel {
namespace {

constexpr std::string_view kTarget = "varnel_app_lib::snip_commands";

}  // namespace

std::optional<std::string> decode_qr_text(const RgbaImage& image) { return decode_qr_text(rgba_view(image)); }

std::optional<std::string> decode_qr_text(const PixelView& pixels) {
  if (pixels.width <= 0 || pixels.height <= 0 || pixels.layout != PixelLayout::Rgba) return std::nullopt;
  try {
    // RGBX makes the detector skip the fourth byte, so alpha plays no part in the scan.
    const ZXing::ImageView view(pixels.data, pixels.width, pixels.height, ZXing::ImageFormat::RGBX,
                                static_cast<int>(pixels.stride));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
      if (!result.isValid()) continue;
      const ZXing::ByteArray& bytes = result.bytes();
      const std::string text(bytes.begin(), bytes.end());
      // A payload in another encoding is passed over and the next symbol gets its turn.
      if (kit::is_valid_utf8(text)) return text;
    }
  } catch (const std::exception& e) {
    VARNEL_WARN(kTarget, "qr scan: detector failed", kit::field("error", e.what()));
  }
  return std::nullopt;
}

ScanResult scan_qrcode(const PixelView& pixels, const TextClipboard& clipboard) {
  auto text = decode_qr_text(pixels);
  if (!text) return {};
  const Status copied = clipboard(*text);
  if (copied) {
    VARNEL_INFO(kTarget, "qr scan: found and copied", kit::field("len", text->size()));
  } else {
    VARNEL_WARN(kTarget, "qr scan: clipboard copy failed", kit::field("error", copied.error()));
  }
  return {true, std::move(*text), static_cast<bool>(copied)};
}

nlohmann::ordered_json snip_scan_qrcode(const Image& image) {
  return scan_result_json(scan_qrcode(image.pixels, write_clipboard_text_from_any_thread));
}

}  // namespace varnel
