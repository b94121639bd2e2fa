#include "src/snip/snip_records.h"

#include <string_view>
#include <utility>

namespace varnel {
namespace {

using nlohmann::json;

Result<std::array<std::int64_t, 4>> read_i64_quad(const json& value, std::string_view expected) {
  if (!value.is_array()) {
    return invalid_type(value, expected);
  }
  if (value.size() != 4) {
    return invalid_length(value.size(), expected);
  }
  std::array<std::int64_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    Result<std::int64_t> item = read_i64(value[i]);
    if (!item) {
      return fail(item.error());
    }
    out[i] = *item;
  }
  return out;
}

}  // namespace

Result<PixelProbe> read_pixel_probe(const json& value, const RepeatedKeys& repeated) {
  return read_record(value, repeated, "PixelProbe", {"x", "y", "before", "after"},
                     [](const std::array<const json*, 4>& m) -> Result<PixelProbe> {
                       Result<std::int64_t> x = with_field("x", read_i64(*m[0]));
                       if (!x) {
                         return fail(x.error());
                       }
                       Result<std::int64_t> y = with_field("y", read_i64(*m[1]));
                       if (!y) {
                         return fail(y.error());
                       }
                       auto before = with_field("before", read_i64_quad(*m[2], "an array of length 4"));
                       if (!before) {
                         return fail(before.error());
                       }
                       auto after = with_field("after", read_i64_quad(*m[3], "an array of length 4"));
                       if (!after) {
                         return fail(after.error());
                       }
                       return PixelProbe{*x, *y, *before, *after};
                     });
}

Result<SaveImageRequest> read_save_image_request(const json& value, const RepeatedKeys& repeated) {
  return read_record(value, repeated, "SaveImageRequest", {"pngDataUrl", "rect", "displayId", "mode"},
                     [&repeated](const std::array<const json*, 4>& m) -> Result<SaveImageRequest> {
                       Result<std::string> url = with_field("pngDataUrl", read_string(*m[0]));
                       if (!url) {
                         return fail(url.error());
                       }
                       Result<Rect> rect = with_field("rect", read_rect(*m[1], repeated.child("rect")));
                       if (!rect) {
                         return fail(rect.error());
                       }
                       Result<std::int64_t> id = with_field("displayId", read_i64(*m[2]));
                       if (!id) {
                         return fail(id.error());
                       }
                       Result<std::string> mode = with_field("mode", read_string(*m[3]));
                       if (!mode) {
                         return fail(mode.error());
                       }
                       return SaveImageRequest{std::move(*url), *rect, *id, std::move(*mode)};
                     });
}

}  // namespace varnel
