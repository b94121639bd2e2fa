#include "native/window_background.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "native/x_connection.h"

namespace varnel::native {
namespace {

// Whether the server stores depth-24 pixels as 32-bit little-endian words (the layout of `bgrx`).
bool takes_bgrx(const xcb_setup_t* setup) {
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == 24) return it.data->bits_per_pixel == 32;
  }
  return false;
}

}  // namespace

bool set_window_background(std::uint32_t window, const std::uint8_t* bgrx, int width, int height, double dim) {
  if (bgrx == nullptr || width <= 0 || height <= 0) return false;
  XConnection x;
  if (!x.valid() || !takes_bgrx(xcb_get_setup(x.get()))) return false;
  xcb_connection_t* c = x.get();
  const XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry || geometry->depth != 24 || geometry->width != width || geometry->height != height) return false;

  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const XcbReply<xcb_generic_error_t> made(
      xcb_request_check(c, xcb_create_pixmap_checked(c, 24, pixmap, window, static_cast<std::uint16_t>(width),
                                                     static_cast<std::uint16_t>(height))));
  if (made) return false;
  xcb_create_gc(c, gc, pixmap, 0, nullptr);

  // Black drawn over with opacity `dim`, in 8 bits as the pages and cairo round it.
  const auto keep = static_cast<std::uint32_t>(255 - std::lround(std::clamp(dim, 0.0, 1.0) * 255));
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // Requests stay well under the server's limit (in 4-byte units) and the buffer small.
  const std::size_t limit = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;
  const int rows = static_cast<int>(
      std::clamp<std::size_t>(std::min(limit, std::size_t{4} << 20) / stride, 1, static_cast<std::size_t>(height)));
  std::vector<std::uint8_t> chunk(stride * static_cast<std::size_t>(rows));
  for (int y = 0; y < height; y += rows) {
    const int n = std::min(rows, height - y);
    const std::size_t bytes = stride * static_cast<std::size_t>(n);
    const std::uint8_t* in = bgrx + stride * static_cast<std::size_t>(y);
    for (std::size_t i = 0; i < bytes; ++i) chunk[i] = static_cast<std::uint8_t>((in[i] * keep + 127) / 255);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(y), 0, 24,
                  static_cast<std::uint32_t>(bytes), chunk.data());
  }
  const XcbReply<xcb_generic_error_t> changed(
      xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, &pixmap)));
  // The window holds its background; the pixmap's own name is not needed any longer.
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, pixmap);
  xcb_flush(c);
  return !changed;
}

}  // namespace varnel::native
