#pragma once

// libpng itself, as the reference the tests and benchmarks hold our own PNG code against.

#include <png.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnel::test_support {

// A libpng write state whose file goes into a byte vector. Set the header through png() and info(), write the
// rows, then take the file with finish(). Used by the thread that made it.
class LibpngWriter {
 public:
  LibpngWriter()
      : m_png(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)),
        m_info(png_create_info_struct(m_png)) {
    png_set_write_fn(m_png, &m_out, &append, nullptr);
  }
  ~LibpngWriter() { png_destroy_write_struct(&m_png, &m_info); }
  LibpngWriter(const LibpngWriter&) = delete;
  LibpngWriter& operator=(const LibpngWriter&) = delete;

  png_structp png() const { return m_png; }
  png_infop info() const { return m_info; }

  // Ends the file and hands it over.
  std::vector<std::uint8_t> finish() {
    png_write_end(m_png, nullptr);
    return std::move(m_out);
  }

 private:
  static void append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
  }

  std::vector<std::uint8_t> m_out;
  png_structp m_png;
  png_infop m_info;
};

// The file's pixels as RGBA through libpng's simplified reader (CRC and Adler-32 checked), or nothing when libpng
// refuses it; `message` then says why.
struct LibpngImage {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::string message;
};

inline LibpngImage libpng_read_rgba(const std::vector<std::uint8_t>& png) {
  LibpngImage result;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    result.message = image.message;
    return result;
  }
  image.format = PNG_FORMAT_RGBA;
  result.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr) == 0) {
    result.message = image.message;
    result.rgba.clear();
    return result;
  }
  result.ok = true;
  result.width = image.width;
  result.height = image.height;
  return result;
}

}  // namespace varnel::test_support
