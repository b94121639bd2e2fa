#include "src/capture/image_file.h"

#include <turbojpeg.h>

#include <memory>
#include <system_error>

#include "kit/atomic_file.h"

namespace varnel {
namespace {

// Names tried after the path itself before giving up: far more than one user saves in one second.
constexpr unsigned kMaxNumberedNames = 9999;

struct TjHandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct TjBufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

Result<std::vector<std::uint8_t>> encode_jpeg(const PixelView& image, std::int64_t quality) {
  const int q = static_cast<int>(quality < 1 ? 1 : quality > 100 ? 100 : quality);
  std::unique_ptr<void, TjHandleDeleter> handle(tjInitCompress());
  if (!handle) return fail("jpeg encoder: " + std::string(tjGetErrorStr2(nullptr)));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(handle.get(), image.data, image.width, static_cast<int>(image.stride), image.height,
                                 image.layout == PixelLayout::Bgrx ? TJPF_BGRX : TJPF_RGBX, &out, &size, TJSAMP_420, q,
                                 TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, TjBufferDeleter> owned(out);
  if (status != 0 || out == nullptr) return fail("jpeg encoder: " + std::string(tjGetErrorStr2(handle.get())));
  return std::vector<std::uint8_t>(out, out + size);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_image_file(const RgbaImage& image, ImageFormat format,
                                                    std::int64_t jpeg_quality) {
  if (image.width == 0 || image.height == 0) return fail("the image has no pixels");
  if (image.pixels.size() != std::size_t{image.width} * image.height * 4) return fail("png encoder failed");
  return encode_image_file(rgba_view(image), format, jpeg_quality);
}

Result<std::vector<std::uint8_t>> encode_image_file(const PixelView& image, ImageFormat format,
                                                    std::int64_t jpeg_quality) {
  if (image.width <= 0 || image.height <= 0 || image.data == nullptr) return fail("the image has no pixels");
  if (format == ImageFormat::Jpeg) return encode_jpeg(image, jpeg_quality);
  std::vector<std::uint8_t> png = encode_png_pixels(image);
  if (png.empty()) return fail("png encoder failed");
  return png;
}

Result<std::filesystem::path> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  // Written whole under a temporary name first: a crash or kill during the write leaves no cut image under the
  // name, and the name is taken only if no file has it.
  auto written = kit::write_file_under_free_name([&path](unsigned n) { return numbered_path(path, n); },
                                                 kMaxNumberedNames + 1, bytes);
  if (!written) return fail(std::move(written).error());
  if (!*written) {
    return fail(path.string() + ": every numbered name up to -" + std::to_string(kMaxNumberedNames) + " is taken");
  }
  return std::move(**written);
}

Status write_replacing_file(const std::filesystem::path& path, std::string_view bytes) {
  return kit::write_file_atomically(path, bytes);
}

}  // namespace varnel
