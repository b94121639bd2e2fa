/*
 * Recognises, decodes and encodes image files on top of libjpeg-turbo, libtiff and the PNG
 * functions declared elsewhere. Decoding goes through decode_image, which hands the bytes to one
 * decoder per format; the JPEG and TIFF ones read the dimensions, pass them to check_size and only
 * then allocate pixels. Encoding converges on the PixelView overload of encode_image_file, which
 * flattens transparent pixels before JPEG. Library handles and buffers sit in unique_ptrs with
 * their own deleters, so every early return releases them.
 */
#include "src/image/codecs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include <tiffio.h>
#include <turbojpeg.h>

#include "kit/regular_file.h"
#include "src/image/png_writer.h"

namespace varnel {

namespace {

// The sides are compared before the product, so the pixel count is formed only for sides already
// within the cap.
Status check_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fail("image has no pixels");
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return fail("image too large: " + std::to_string(width) + "x" + std::to_string(height));
  }
  return ok();
}

struct TjHandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct TjBufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// The header is parsed first, because its dimensions decide both whether the image is accepted and
// how large the output buffer must be.
Result<RgbaImage> decode_jpeg(std::string_view bytes) {
  std::unique_ptr<void, TjHandleDeleter> handle(tjInitDecompress());
  if (!handle) return fail("jpeg decoder unavailable");
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling,
                          &colorspace) != 0) {
    return fail("jpeg: " + std::string(tjGetErrorStr2(handle.get())));
  }
  if (Status s = check_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)); !s) {
    return fail(s.error());
  }
  RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // Pitch 0 means tightly packed rows, matching the width * height * 4 buffer; for RGBA output
  // TurboJPEG fills alpha with 255, as JPEG stores none.
  if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(bytes.size()), image.pixels.data(), width, 0, height,
                    TJPF_RGBA, 0) != 0) {
    return fail("jpeg: " + std::string(tjGetErrorStr2(handle.get())));
  }
  return image;
}

Result<std::vector<std::uint8_t>> encode_jpeg(const PixelView& image, std::int64_t quality) {
  const int q = static_cast<int>(quality < 1 ? 1 : quality > 100 ? 100 : quality);
  std::unique_ptr<void, TjHandleDeleter> handle(tjInitCompress());
  // There is no handle to ask here, so the null argument fetches the library's global error text.
  if (!handle) return fail("jpeg encoder: " + std::string(tjGetErrorStr2(nullptr)));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With out null and size 0, TurboJPEG allocates the output buffer itself. The X formats ignore
  // the fourth byte of each pixel, so alpha has to be dealt with before this call.
  const int status = tjCompress2(handle.get(), image.data, image.width, static_cast<int>(image.stride), image.height,
                                 image.layout == PixelLayout::Bgrx ? TJPF_BGRX : TJPF_RGBX, &out, &size, TJSAMP_420, q,
                                 TJFLAG_ACCURATEDCT);
  // Ownership is taken before the status is examined, so a buffer left by a failed compression is
  // freed as well. The result is copied into a vector because this memory must go back through
  // tjFree.
  std::unique_ptr<unsigned char, TjBufferDeleter> owned(out);
  if (status != 0 || out == nullptr) return fail("jpeg encoder: " + std::string(tjGetErrorStr2(handle.get())));
  return std::vector<std::uint8_t>(out, out + size);
}

// libtiff reads through these callbacks from memory.
struct TiffSource {
  std::string_view bytes;
  // The read cursor, shared by tiff_read and tiff_seek; it may lie beyond the end of the bytes.
  toff_t offset = 0;
};

// Returns fewer bytes than asked near the end, and 0 at or past it: with 100 bytes and the cursor
// at 90, a request for 32 copies 10. The early return also keeps the subtraction below from
// wrapping.
tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t size) {
  auto* s = static_cast<TiffSource*>(h);
  if (s->offset >= s->bytes.size()) return 0;
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(size), s->bytes.size() - s->offset);
  std::memcpy(buf, s->bytes.data() + s->offset, n);
  s->offset += n;
  return static_cast<tsize_t>(n);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
// SEEK_SET keeps base 0. The new position is not limited to the size, since tiff_read copes with a
// cursor past the end.
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = s->offset;
  if (whence == SEEK_END) base = s->bytes.size();
  s->offset = base + offset;
  return s->offset;
}
// Nothing to release: the TiffSource belongs to decode_tiff and outlives the handle.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
// Returning 0 says that mapping is unavailable, so libtiff uses the read callback.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

struct TiffDeleter {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

struct TiffOptionsDeleter {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Opens the TIFF with libtiff allocating at most `max_alloc` bytes at once: a few hundred bytes of tags can
// otherwise make it allocate gigabytes while decoding an image of a legal size.
std::unique_ptr<TIFF, TiffDeleter> open_tiff(TiffSource& source, tmsize_t max_alloc) {
  const std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), max_alloc);
  // decode_tiff may open the same source twice, and the second open must find the header at the
  // first byte again.
  source.offset = 0;
  return std::unique_ptr<TIFF, TiffDeleter>(TIFFClientOpenExt("memory", "rm", &source, tiff_read, tiff_write, tiff_seek,
                                                              tiff_close, tiff_size, tiff_map, tiff_unmap,
                                                              options.get()));
}

// The two handler calls change process-wide libtiff state: its messages are silenced, and failures
// show only in return values.
Result<RgbaImage> decode_tiff(std::string_view bytes) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TiffSource source{bytes, 0};
  // The tags are read under a small limit; the image then under one its size allows: no strip of it holds more
  // than its pixels at 16 bits for each of 4 samples.
  constexpr tmsize_t kTagAlloc = 64 << 20;
  std::unique_ptr<TIFF, TiffDeleter> tif = open_tiff(source, kTagAlloc);
  if (!tif) return fail("tiff: not a readable TIFF");
  // The zeros matter: a file without one of the size tags leaves its variable at 0, which
  // check_size refuses.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  if (Status s = check_size(width, height); !s) return fail(s.error());
  // Eight bytes per pixel: 2000x2000 needs 32,000,000, below the 67,108,864 of kTagAlloc, and
  // keeps the first handle; 4000x3000 needs 96,000,000 and is reopened, as the limit is fixed when
  // a file is opened.
  const auto image_alloc = static_cast<tmsize_t>(static_cast<std::uint64_t>(width) * height * 8);
  if (image_alloc > kTagAlloc) {
    tif = open_tiff(source, image_alloc);
    if (!tif) return fail("tiff: not a readable TIFF");
  }
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  // The orientation puts the top row first, as RgbaImage rows are used here. The final 0 tells
  // libtiff not to stop at the first error but to decode what it can.
  if (TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0) == 0) {
    return fail("tiff: decode failed");
  }
  RgbaImage image{width, height, std::vector<std::uint8_t>(raster.size() * 4)};
  for (std::size_t i = 0; i < raster.size(); ++i) {
    // Each raster element is a packed 32-bit value; the macros extract channels by shifting, so
    // the byte order of the machine does not matter.
    image.pixels[i * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    image.pixels[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    image.pixels[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    image.pixels[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
  }
  return image;
}

std::string lower(std::string text) {
  // The cast is needed because std::tolower is undefined for negative char values, which non-ASCII
  // bytes can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
  // Only the last suffix counts: "a.png.jpg" is JPEG, and a file named just ".png" has no
  // extension at all.
  const std::string ext = lower(path.extension().string());
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
  if (ext == ".tif" || ext == ".tiff") return ImageFormat::Tiff;
  return std::nullopt;
}

std::optional<ImageFormat> format_from_content(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (bytes.starts_with("\xff\xd8\xff")) return ImageFormat::Jpeg;
  // The two TIFF byte orders. The explicit length 4 is required because the signatures contain a
  // NUL, at which a plain literal would be cut short.
  if (bytes.starts_with(std::string_view("II*\0", 4)) || bytes.starts_with(std::string_view("MM\0*", 4))) {
    return ImageFormat::Tiff;
  }
  return std::nullopt;
}

std::string_view format_text(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Jpeg:
      return "jpeg";
    case ImageFormat::Tiff:
      return "tiff";
  }
  return "png";
}

Result<RgbaImage> decode_image(std::string_view bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return decode_png(bytes);
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes);
    case ImageFormat::Tiff:
      return decode_tiff(bytes);
  }
  return fail("unknown image format");
}

Result<RgbaImage> read_image_file(const std::filesystem::path& path) {
  // The extension is settled before the file is read, and the content is not consulted: PNG bytes
  // under a .jpg name go to the JPEG decoder and fail there.
  const auto format = format_from_extension(path);
  if (!format) return fail("unsupported image extension");
  auto bytes = kit::read_regular_file(path, kMaxImageFileBytes);
  if (!bytes) return fail(bytes.error().message);
  return decode_image(*bytes, *format);
}

Result<std::vector<std::uint8_t>> encode_image_file(const PixelView& image, ImageFormat format,
                                                    std::int64_t jpeg_quality) {
  if (image.width <= 0 || image.height <= 0 || image.data == nullptr) return fail("the image has no pixels");
  switch (format) {
    case ImageFormat::Jpeg:
      // JPEG has no alpha: what is not opaque is shown over white, not over whatever colour its pixels hold.
      if (!all_opaque(image)) return encode_jpeg(rgba_view(flatten_over_white(image)), jpeg_quality);
      return encode_jpeg(image, jpeg_quality);
    case ImageFormat::Tiff:
      return fail("no encoder for tiff");
    case ImageFormat::Png:
      break;
  }
  std::vector<std::uint8_t> png = encode_png_pixels(image);
  if (png.empty()) return fail("png encoder failed");
  return png;
}

Result<std::vector<std::uint8_t>> encode_image_file(const RgbaImage& image, ImageFormat format,
                                                    std::int64_t jpeg_quality) {
  if (image.width == 0 || image.height == 0) return fail("the image has no pixels");
  // The view carries a pointer and dimensions but no buffer length, so this is where a buffer of
  // the wrong size is caught.
  if (image.pixels.size() != std::size_t{image.width} * image.height * 4) return fail("png encoder failed");
  return encode_image_file(rgba_view(image), format, jpeg_quality);
}

RgbaImage flatten_over_white(const PixelView& image) {
  RgbaImage out{static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height), {}};
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  const bool bgrx = image.layout == PixelLayout::Bgrx;
  for (std::size_t y = 0; y < out.height; ++y) {
    const std::uint8_t* row = image.data + y * image.stride;
    std::uint8_t* dest = out.pixels.data() + y * out.width * 4;
    for (std::size_t x = 0; x < out.width; ++x) {
      const std::uint8_t* p = row + x * 4;
      // The fourth byte of Bgrx is not alpha; with 255 the blend below returns the colour
      // unchanged.
      const unsigned a = bgrx ? 255 : p[3];
      for (std::size_t c = 0; c < 3; ++c) {
        const unsigned value = p[bgrx ? 2 - c : c];
        // The 127 rounds to the nearest value: colour 100 at alpha 128 gives (12800 + 32385 + 127)
        // / 255 = 177. The sum stays non-negative and the result within 0 to 255.
        dest[x * 4 + c] = static_cast<std::uint8_t>((value * a + 255 * (255 - a) + 127) / 255);
      }
      dest[x * 4 + 3] = 255;
    }
  }
  return out;
}

}  // namespace varnel
