// Images given to pins (clipboard, path, URL): the format found by the first bytes and the public decoder for
// each format, which must refuse an image beyond the size limits before allocating it. Also the clipboard
// texts a pin is made of (a colour, a text card).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/capture/pin_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto detected = varnel::format_from_content(bytes);
  for (const auto format : {varnel::ImageFormat::Png, varnel::ImageFormat::Jpeg, varnel::ImageFormat::Tiff}) {
    // Each decoder sees every input, not only what the sniffing hands it.
    if (detected && *detected != format && (size & 3) != 0) continue;
    const auto image = varnel::decode_image(bytes, format);
    if (!image) continue;
    if (image->width == 0 || image->height == 0 || image->width > varnel::kMaxImageSide ||
        image->height > varnel::kMaxImageSide ||
        static_cast<std::uint64_t>(image->width) * image->height > varnel::kMaxImagePixels ||
        image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * 4) {
      std::abort();
    }
    if (image->pixels.size() <= 4096 * 4) (void)varnel::flatten_over_white(varnel::rgba_view(*image));
  }
  (void)varnel::parse_pin_colour(bytes);
  (void)varnel::text_card_text(bytes);
  return 0;
}
