/*
 * Turns the JSON of the overlay page into a PixelProbe or a SaveImageRequest. Each reader gives
 * read_record its key names and a function that receives the members in the order of those names,
 * so names and indexes must be changed together. Members are read one after another and the first
 * failure is returned, tied to its field through with_field.
 */
#include "src/snip/snip_records.h"

#include <string_view>
#include <utility>

namespace varnel {
namespace {

using nlohmann::json;

// Reads exactly four integers: [255, 0, 0] fails with its length 3, while [300, 0, 0, 255] passes,
// since no colour range is checked. The text in `expected` serves both the type and the length
// error.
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

namespace {

// The members of a save request; `url` is null when the request came without a data URL.
Result<SaveImageRequest> read_save_members(const json* url, const json& rect, const json& id, const json& mode,
                                           const RepeatedKeys& repeated) {
  // Stays empty for a request without a data URL, which tells that case apart from a URL that was
  // sent as an empty string.
  std::optional<std::string> png_data_url;
  if (url != nullptr) {
    Result<std::string> text = with_field("pngDataUrl", read_string(*url));
    if (!text) {
      return fail(text.error());
    }
    png_data_url = std::move(*text);
  }
  // The rectangle is an object with keys of its own, so it gets the part of the repeated-key
  // record that lies under "rect".
  Result<Rect> read = with_field("rect", read_rect(rect, repeated.child("rect")));
  if (!read) {
    return fail(read.error());
  }
  Result<std::int64_t> display = with_field("displayId", read_i64(id));
  if (!display) {
    return fail(display.error());
  }
  // Any string passes here; the save code compares it with "quick" and takes every other value as
  // a dialog save.
  Result<std::string> text = with_field("mode", read_string(mode));
  if (!text) {
    return fail(text.error());
  }
  return SaveImageRequest{std::move(png_data_url), *read, *display, std::move(*text)};
}

}  // namespace

Result<SaveImageRequest> read_save_image_request(const json& value, const RepeatedKeys& repeated) {
  // A request whose image comes as pixels beside the arguments has no data URL.
  if (value.is_object() && field(value, "pngDataUrl") == nullptr) {
    return read_record(value, repeated, "SaveImageRequest", {"rect", "displayId", "mode"},
                       [&repeated](const std::array<const json*, 4>& m) {
                         return read_save_members(nullptr, *m[0], *m[1], *m[2], repeated);
                       });
  }
  // Values that are not objects come here too, so read_record is what judges them. With the URL in
  // front, the rectangle is member 1 instead of 0.
  return read_record(value, repeated, "SaveImageRequest", {"pngDataUrl", "rect", "displayId", "mode"},
                     [&repeated](const std::array<const json*, 4>& m) {
                       return read_save_members(m[0], *m[1], *m[2], *m[3], repeated);
                     });
}

}  // namespace varnel
