#pragma once
// The scrolling capture's preview: a small copy of the stitched image, and its PNG data URL. Any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/image/output.h"

namespace varnel {

class Stitcher;

// A box-filtered copy at most 208 pixels wide, opaque.
RgbaImage scale_thumbnail(const RgbaImage& image);
// The same from raw pixels (width x height RGBA); empty image when the bytes are too few.
RgbaImage scale_thumbnail(const std::uint8_t* pixels, std::uint32_t width, std::uint64_t height);
// A PNG data URL of the image, none when its bytes are too few or it cannot be encoded.
std::optional<std::string> thumbnail_data_url(const RgbaImage& image);
// The PNG data URL of an opaque preview (alpha is dropped), made on the calling thread at the fastest level; none
// when its bytes are too few or it cannot be compressed.
std::optional<std::string> preview_data_url(const RgbaImage& image);
// The preview of the stitcher's image.
std::optional<std::string> stitcher_thumbnail(const Stitcher& stitcher);

// What a preview of the stitched image reads, as it stood after a step: per preview column the image columns it
// covers, and per preview row the running column sums at its top (and at the image's end), in storage the stitcher
// never writes again. Taken in a moment; scaled later on any thread while the stitcher goes on.
struct PreviewRows {
  std::uint32_t image_width = 0;
  std::uint64_t image_height = 0;
  std::vector<std::uint32_t> col_begin;
  std::vector<std::uint32_t> col_end;
  std::vector<const std::uint32_t*> rows;
  std::vector<std::shared_ptr<const std::uint32_t[]>> chunks;  // keeps `rows` alive
};
// The preview's size for an image and a table of `bins` columns: at most `bins` wide and 1024 high.
struct PreviewSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
PreviewSize preview_size(std::uint32_t width, std::uint64_t height, std::uint32_t bins);
// The preview those rows make (an empty image for none): the box filter of the image, opaque.
void scale_preview(const PreviewRows& rows, RgbaImage& out);
// Its PNG data URL, made on the calling thread; none when it cannot be made.
std::optional<std::string> preview_rows_data_url(const PreviewRows& rows);

}  // namespace varnel
