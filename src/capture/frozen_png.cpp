/*
 * Produces the PNG of one frozen screen from whichever source the object was built with: raw
 * pixels or a ready data URL. data_url() encodes the pixels on demand and keeps the text in
 * m_data_url, so later calls share one string. compact_png() prefers the pixels, and only without
 * usable ones does it take the URL apart, decode its base64 and pack the PNG again if that pays.
 * Both methods read the members under m_mutex, but compact_png() does its encoding after letting
 * go of it.
 */
#include "src/capture/frozen_png.h"

#include <sodium.h>

#include <string_view>

#include "src/image/output.h"
#include "src/image/png_writer.h"

namespace varnel {
namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

std::optional<std::string> decode_base64(std::string_view text) {
  // Three bytes for each four characters, and three more for the division's remainder: 10
  // characters get 2 * 3 + 3 = 9 bytes, enough for the 7 they can hold.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot take and still reports
  // success, so comparing `end` is what refuses trailing text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

// The raw RGB size of the PNG's image, from its header; 0 when `png` does not start like a PNG.
std::uint64_t raw_rgb_size(std::string_view png) {
  // The length is spelled out because the literal contains zero bytes, at which a plain C string
  // would end. Width and height follow at offsets 16 and 20, hence the minimum of 24 bytes.
  static constexpr std::string_view kHead("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  if (png.size() < 24 || !png.starts_with(kHead)) return 0;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(png[at + i]);
    return v;
  };
  // Widened before multiplying, so that large sizes do not wrap at 32 bits: 1920 x 1080 gives
  // 6,220,800.
  return std::uint64_t{u32(16)} * u32(20) * 3;
}

// A PNG whose stripes were stored (nearly as big as its raw pixels) deflated, kept only if that made it smaller.
std::string compacted(std::string png) {
  // A PNG under 80% of its raw size is returned without the cost of decoding: for 1920 x 1080 that
  // is under 4,976,640 bytes. A raw size of 0 never passes this test, so other bytes go on to
  // decode_png and come back unchanged when it fails.
  if (png.size() * 5 < raw_rgb_size(png) * 4) return png;
  const Result<RgbaImage> image = decode_png(png);
  if (!image) return png;
  const std::optional<std::vector<std::uint8_t>> deflated = encode_png(*image);
  if (!deflated || deflated->size() >= png.size()) return png;
  return std::string(deflated->begin(), deflated->end());
}

}  // namespace

FrozenPng::FrozenPng(std::string data_url) : m_data_url(std::make_shared<const std::string>(std::move(data_url))) {}

FrozenPng::FrozenPng(std::shared_ptr<const std::vector<std::uint8_t>> bgrx, int width, int height)
    : m_bgrx(std::move(bgrx)), m_width(width), m_height(height) {}

std::shared_ptr<const std::string> FrozenPng::data_url() {
  const std::lock_guard lock(m_mutex);
  if (m_data_url) return m_data_url;
  const auto stride = static_cast<std::size_t>(m_width) * 4;
  // The sign checks come before the size comparison because a negative width would make `stride` a
  // huge unsigned number.
  if (!m_bgrx || m_width <= 0 || m_height <= 0 || m_bgrx->size() < stride * static_cast<std::size_t>(m_height)) {
    return nullptr;
  }
  const PixelView view{m_bgrx->data(), m_width, m_height, stride, PixelLayout::Bgrx};
  m_data_url = std::make_shared<const std::string>(encode_png_data_url(view, PngPacking::StoreIncompressible));
  return m_data_url;
}

std::optional<std::string> FrozenPng::compact_png() {
  std::shared_ptr<const std::vector<std::uint8_t>> bgrx;
  std::shared_ptr<const std::string> url;
  int width = 0;
  int height = 0;
  {
    // Only the pointers are copied under the lock. The data behind them is const and kept alive by
    // these copies, so the slow encoding below does not hold up data_url().
    const std::lock_guard lock(m_mutex);
    bgrx = m_bgrx;
    url = m_data_url;
    width = m_width;
    height = m_height;
  }
  const auto stride = static_cast<std::size_t>(width) * 4;
  if (bgrx && width > 0 && height > 0 && bgrx->size() >= stride * static_cast<std::size_t>(height)) {
    // Straight from the pixels: no stored PNG to write, decode and deflate again.
    const std::vector<std::uint8_t> png =
        encode_png_pixels(PixelView{bgrx->data(), width, height, stride, PixelLayout::Bgrx});
    if (png.empty()) return std::nullopt;
    return std::string(png.begin(), png.end());
  }
  if (!url || !std::string_view(*url).starts_with(kDataUrlPrefix)) return std::nullopt;
  std::optional<std::string> bytes = decode_base64(std::string_view(*url).substr(kDataUrlPrefix.size()));
  if (!bytes) return std::nullopt;
  return compacted(std::move(*bytes));
}

}  // namespace varnel
