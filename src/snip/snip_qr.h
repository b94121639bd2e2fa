#pragma once

// The QR command: the first QR code of the selection's crop, copied to the clipboard.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/image/output.h"
#include "src/base/pixel_view.h"
#include "src/image/png_writer.h"
#include "src/snip/scan_result.h"

namespace varnel {

// The text of the first QR symbol the detector lists whose payload decodes and is valid UTF-8; none otherwise.
// Any thread.
std::optional<std::string> decode_qr_text(const RgbaImage& image);
// The same for RGBA pixels in memory.
std::optional<std::string> decode_qr_text(const PixelView& pixels);

// Looks for a QR code in RGBA pixels and copies its text. Not found (or no pixels): {false, "", false}. Found:
// {true, text, whether the clipboard took it}. Any thread.
ScanResult scan_qrcode(const PixelView& pixels, const TextClipboard& clipboard);

// The page command on the real clipboard. Blocking pool.
nlohmann::ordered_json snip_scan_qrcode(const Image& image);

}  // namespace varnel
