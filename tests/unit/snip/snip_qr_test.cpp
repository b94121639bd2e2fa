#include "src/snip/snip_qr.h"

#include <gtest/gtest.h>

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <zlib.h>

#include "src/image/png_writer.h"
#include "tests/unit/snip/snip_test_images.h"

namespace varnel {
namespace {

// The command's road: the data URL decoded in the adapter (one that does not decode becomes no pixels), then the
// scan of the image value.
ScanResult scan_url(std::string_view url, const TextClipboard& clipboard) {
  const Result<Image> image = decode_png_data_url_image(url);
  return scan_qrcode(image ? image->pixels : PixelView{}, clipboard);
}

using test_support::data_url_of;
using test_support::solid_image;

// A QR code of `text` drawn black on white at (left, top) of a white canvas, `size` pixels square.
// The payload is written as UTF-8 unless `latin1`.
void draw_qr(RgbaImage& canvas, const std::string& text, std::uint32_t left, std::uint32_t top, int size,
             bool latin1 = false) {
  const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                      .setMargin(2)
                                      .setEncoding(latin1 ? ZXing::CharacterSet::ISO8859_1 : ZXing::CharacterSet::UTF8)
                                      .encode(text, size, size);
  for (int y = 0; y < matrix.height(); ++y) {
    for (int x = 0; x < matrix.width(); ++x) {
      if (!matrix.get(x, y)) continue;
      const std::size_t at = ((top + static_cast<std::size_t>(y)) * canvas.width + left + x) * 4;
      canvas.pixels[at] = canvas.pixels[at + 1] = canvas.pixels[at + 2] = 0;
    }
  }
}

struct Clipboard {
  std::vector<std::string> texts;
  bool fails = false;
  TextClipboard port() {
    return [this](std::string_view text) -> Status {
      if (fails) return fail("no clipboard owner");
      texts.emplace_back(text);
      return {};
    };
  }
};

TEST(ScanQrcode, DecodesARenderedCodeAndCopiesIt) {
  RgbaImage image = solid_image(300, 260, 255, 255, 255);
  const std::string text = "https://example.org/ü?q=1";
  draw_qr(image, text, 40, 20, 200);
  Clipboard clipboard;
  const ScanResult result = scan_url(data_url_of(image), clipboard.port());
  EXPECT_EQ(result, (ScanResult{true, text, true}));
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{text});
  EXPECT_EQ(scan_result_json(result).dump(),
            nlohmann::ordered_json::parse(R"({"found":true,"text":"https://example.org/ü?q=1","copied":true})").dump());
}

TEST(ScanQrcode, AFailedCopyIsNotReportedAsCopied) {
  RgbaImage image = solid_image(220, 220, 255, 255, 255);
  draw_qr(image, "hello", 10, 10, 200);
  Clipboard clipboard;
  clipboard.fails = true;
  EXPECT_EQ(scan_url(data_url_of(image), clipboard.port()), (ScanResult{true, "hello", false}));
}

TEST(ScanQrcode, NothingToFindAnswersNotFoundWithoutCopying) {
  Clipboard clipboard;
  RgbaImage latin1 = solid_image(220, 220, 255, 255, 255);
  draw_qr(latin1, "grüße", 10, 10, 200, true);  // payload bytes that are not UTF-8
  EXPECT_EQ(scan_url(data_url_of(latin1), clipboard.port()), ScanResult{});
  EXPECT_EQ(scan_url(data_url_of(solid_image(1, 1, 0, 0, 0)), clipboard.port()), ScanResult{});
  EXPECT_EQ(scan_url(data_url_of(solid_image(200, 100, 255, 255, 255)), clipboard.port()), ScanResult{});
  EXPECT_EQ(scan_url("data:image/jpeg;base64,AAAA", clipboard.port()), ScanResult{});
  EXPECT_TRUE(clipboard.texts.empty());
}

// A PNG whose header claims `width` x `height` pixels, followed by a tiny IDAT: a decoder that trusted the header
// would allocate for the claimed size.
std::string claimed_png(std::uint32_t width, std::uint32_t height) {
  RgbaImage tiny = solid_image(1, 1, 0, 0, 0);
  auto png = *encode_png(tiny);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    png[at] = static_cast<std::uint8_t>(v >> 24);
    png[at + 1] = static_cast<std::uint8_t>(v >> 16);
    png[at + 2] = static_cast<std::uint8_t>(v >> 8);
    png[at + 3] = static_cast<std::uint8_t>(v);
  };
  put32(16, width);  // IHDR data starts at byte 16
  put32(20, height);
  put32(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));  // over "IHDR" and its 13 bytes
  return png_data_url(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

TEST(ScanQrcode, OversizedImagesAreRefusedBeforeDecoding) {
  Clipboard clipboard;
  for (const auto& [w, h] : {std::pair{32769u, 1u}, std::pair{1u, 40000u}, std::pair{20000u, 20000u}}) {
    EXPECT_EQ(scan_url(claimed_png(w, h), clipboard.port()), ScanResult{}) << w << "x" << h;
  }
  const auto decoded = decode_png_data_url(claimed_png(20000, 20000));
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("too large"), std::string::npos) << decoded.error();
}

}  // namespace
}  // namespace varnel
