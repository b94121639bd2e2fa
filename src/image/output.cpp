/*
 * Decodes PNG data, raw or inside a base64 data URL, to 8-bit RGBA, and moves pixels between the
 * plain RgbaImage and the shared Image. The data URL functions build on each other: the prefix is
 * stripped, the base64 decoded, and the bytes go to decode_png, which checks the signature and
 * size before libpng runs. Errors inside libpng leave by longjmp to decode_with_libpng and come
 * back as a message in PngReadContext. The variants that keep the PNG bytes carry them along with
 * the pixels.
 */
#include "src/image/output.h"

#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <thread>
#include <ctime>

#include "src/image/pixel_convert.h"
#include "src/image/png_parts.h"
#include "src/image/png_writer.h"

namespace varnel {
namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// Strict standard base64 (libsodium's): length a multiple of four, "=" only as the canonical padding, unused bits
// zero. Long texts are decoded by several threads, each a range of whole groups; only the last range may end in
// padding, so a padding anywhere else fails its range.
Result<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64: length is not a multiple of 4");
  std::string out;
  if (text.empty()) return out;
  std::size_t padding = 0;
  // The text holds at least four characters here, so the last two exist.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  // Exact output size: 8 characters ending in "==" give 2 * 3 - 2 = 4 bytes.
  out.resize(text.size() / 4 * 3 - padding);
  const std::size_t groups = text.size() / 4;
  // One thread per 262,144 whole groups (1 MiB of text), at least 1 and at most 16: 750,000 groups
  // give 2. The clamp also covers hardware_concurrency returning 0 for unknown.
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      std::clamp(std::thread::hardware_concurrency(), 1u, 16u), std::max<std::size_t>(1, groups / (256 * 1024))));
  std::atomic<bool> bad{false};
  png_parts::run_on_threads(threads, [&](unsigned i) {
    // The end of one range is computed like the start of the next, so ranges neither overlap nor
    // leave gaps. For 750,000 groups on 2 threads the second starts at group 375,000, character
    // 1,500,000 and output byte 1,125,000.
    const std::size_t first = groups * i / threads;
    const std::size_t last = groups * (i + 1) / threads;
    // Only the last range gives up the padding bytes; the others must fill three bytes per group
    // exactly, which the comparison with written enforces.
    const std::size_t room = i + 1 == threads ? out.size() - first * 3 : (last - first) * 3;
    std::size_t written = 0;
    // No end pointer: anything the decoder does not take (a stray character, text after the padding) fails.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()) + first * 3, room, text.data() + first * 4,
                          (last - first) * 4, nullptr, &written, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        written != room) {
      bad = true;
    }
  });
  if (bad)
    return fail(
        "invalid base64: not strict standard base64 (a character outside the alphabet, padding "
        "out of place or non-zero trailing bits)");
  return out;
}

// Serves as both the input cursor and the error target of libpng. The message is a fixed array so
// that the error path needs no allocation before it jumps.
struct PngReadContext {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  char message[256] = {};
  std::jmp_buf jump;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* ctx = static_cast<PngReadContext*>(png_get_io_ptr(png));
  // pos never passes size, so the subtraction cannot wrap. png_error does not return, so the copy
  // below runs only when enough bytes remain.
  if (length > ctx->size - ctx->pos) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, ctx->data + ctx->pos, length);
  ctx->pos += length;
}

[[noreturn]] void png_error_to_context(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngReadContext*>(png_get_error_ptr(png));
  // The text is copied before the jump, because it may live in a stack frame that the jump
  // abandons.
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message ? message : "PNG decoding failed");
  std::longjmp(ctx->jump, 1);
}

void png_warning_ignored(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; every object with a destructor lives in the caller, outside the jump.
bool decode_with_libpng(PngReadContext& ctx, std::vector<std::uint8_t>& pixels, std::vector<png_bytep>& rows,
                        std::uint32_t& width, std::uint32_t& height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, png_error_to_context, png_warning_ignored);
  if (png == nullptr) {
    std::snprintf(ctx.message, sizeof ctx.message, "cannot create PNG reader");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Every later libpng error lands here. png and info are assigned before this point and not
  // changed until they are destroyed, so their values are still defined after the jump.
  if (setjmp(ctx.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Raised after setjmp on purpose, since png_error needs the jump target.
  if (info == nullptr) png_error(png, "cannot create PNG info");
  png_set_read_fn(png, &ctx, png_read_memory);
  // The image is checked against our own limits below; libpng's limit must not be the tighter one.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_DEFAULT);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  if (width > kMaxImageSide || height > kMaxImageSide || static_cast<std::uint64_t>(width) * height > kMaxImagePixels)
    png_error(png, "image too large");
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // These transforms bring every colour type to 8-bit RGBA: palette and low-depth grey are
  // expanded, tRNS becomes alpha, 16-bit samples lose their low byte, grey becomes RGB, and images
  // still without alpha get 0xFF. They must be set before png_read_update_info, which computes the
  // resulting row size.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below are width * 4 bytes apart; a longer row would write into the next one
  // and past the end of the buffer.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) png_error(png, "unexpected row layout");
  pixels.resize(static_cast<std::size_t>(width) * height * 4);
  rows.resize(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + static_cast<std::size_t>(y) * width * 4;
  png_read_image(png, rows.data());
  // Reads the chunks after the pixels too, so a file cut off before its end fails even though its
  // pixels were decoded.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

// The view borrows the pixels: it is valid only while the image lives and its vector is not
// resized.
PixelView rgba_view(const RgbaImage& image) {
  return PixelView{image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                   static_cast<std::size_t>(image.width) * 4, PixelLayout::Rgba};
}

Image image_of(RgbaImage image) {
  // The vector moves into shared ownership first and the view is taken from its new home; the
  // Image then holds both, so the pointer stays valid.
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(image.pixels));
  const PixelView view{owned->data(), static_cast<int>(image.width), static_cast<int>(image.height),
                       static_cast<std::size_t>(image.width) * 4, PixelLayout::Rgba};
  return Image{view, std::move(owned), nullptr};
}

RgbaImage rgba_copy(const Image& image) {
  if (image.empty()) return {};
  RgbaImage out{image.width(), image.height(),
                std::vector<std::uint8_t>(std::size_t{image.width()} * image.height() * 4)};
  const std::size_t row = std::size_t{image.width()} * 4;
  if (image.pixels.layout == PixelLayout::Bgrx) {
    bgrx_to_rgba(image.pixels, out.pixels.data(), row);
    return out;
  }
  // Copied row by row because the source stride may exceed the tight row of the result.
  for (std::size_t y = 0; y < image.height(); ++y) {
    std::memcpy(out.pixels.data() + y * row, image.pixels.data + y * image.pixels.stride, row);
  }
  return out;
}

Result<RgbaImage> decode_png(std::string_view png_bytes) {
  PngReadContext ctx;
  ctx.data = reinterpret_cast<const std::uint8_t*>(png_bytes.data());
  ctx.size = png_bytes.size();
  if (png_bytes.size() < 8 || png_sig_cmp(ctx.data, 0, 8) != 0) return fail("invalid PNG signature");
  // The size is checked from the IHDR chunk (always first) before libpng reads further or anything is allocated.
  if (png_bytes.size() >= 24 && std::memcmp(ctx.data + 12, "IHDR", 4) == 0) {
    // PNG integers are big-endian: the bytes 00 00 07 80 read as 1920. After the 8-byte signature
    // come a 4-byte length and the type at 12, so width is at 16 and height at 20.
    auto be32 = [&](std::size_t at) {
      return (std::uint32_t{ctx.data[at]} << 24) | (std::uint32_t{ctx.data[at + 1]} << 16) |
             (std::uint32_t{ctx.data[at + 2]} << 8) | std::uint32_t{ctx.data[at + 3]};
    };
    const std::uint32_t w = be32(16), h = be32(20);
    if (w > kMaxImageSide || h > kMaxImageSide || static_cast<std::uint64_t>(w) * h > kMaxImagePixels)
      return fail("image too large");
  }
  // Declared here so that a longjmp inside decode_with_libpng skips no destructor; on failure both
  // are released normally.
  RgbaImage image;
  std::vector<png_bytep> rows;
  if (!decode_with_libpng(ctx, image.pixels, rows, image.width, image.height)) return fail(ctx.message);
  return image;
}

Result<std::string> png_bytes_of_data_url(std::string_view url) {
  if (url.size() < kDataUrlPrefix.size() || !url.starts_with(kDataUrlPrefix)) return fail("unsupported data url");
  return decode_base64_strict(url.substr(kDataUrlPrefix.size()));
}

Result<RgbaImage> decode_png_data_url(std::string_view url) {
  auto bytes = png_bytes_of_data_url(url);
  if (!bytes) return fail(std::move(bytes).error());
  return decode_png(*bytes);
}

Result<DecodedPng> decode_png_data_url_with_bytes(std::string_view url) {
  auto bytes = png_bytes_of_data_url(url);
  if (!bytes) return fail(std::move(bytes).error());
  // The bytes need a name of their own: decode_png reads them first, and only then do they move
  // into the result.
  std::string png = std::move(bytes).value();
  auto image = decode_png(png);
  if (!image) return fail(std::move(image).error());
  return DecodedPng{std::move(image).value(), std::move(png)};
}

Result<Image> decode_png_data_url_image(std::string_view url) {
  auto decoded = decode_png_data_url_with_bytes(url);
  if (!decoded) return fail(std::move(decoded).error());
  return decoded_image(std::move(*decoded));
}

Image decoded_image(DecodedPng decoded) {
  Image image = image_of(std::move(decoded.image));
  image.png = std::make_shared<const std::string>(std::move(decoded.png));
  return image;
}

std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  // rgba_view stores the sides as int, so larger values must be refused before the conversion.
  if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu)
    return std::nullopt;
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) return std::nullopt;
  return encode_png_pixels(rgba_view(image));
}

// Replaces one byte by one, so the length is kept: "a/b:c" becomes "a_b_c". The listed characters
// are all ASCII, so multi-byte UTF-8 sequences pass unchanged.
std::string sanitize_file_name(std::string_view name) {
  if (name.empty()) return "Screenshot";
  std::string out(name);
  for (char& c : out) {
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '/':
      case '\\':
      case '|':
      case '?':
      case '*':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace varnel
