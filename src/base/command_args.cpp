#include "src/base/command_args.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "desktop/json_text.h"
#include "src/base/pixel_view.h"

namespace varnel {
namespace {

using nlohmann::json;

// How a value is named in a reader's explanation.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Unexpected<std::string> invalid_type(const json& value, std::string_view expected) {
  return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Unexpected<std::string> invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Result<double> read_f64(const json& value) {
  if (value.is_number()) {
    return value.get<double>();
  }
  return invalid_type(value, "f64");
}

Result<std::string> read_string(const json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return invalid_type(value, "a string");
}

// Member `key` of an object record; the error names the field.
const json* field(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Unexpected<std::string> missing_field(std::string_view key) { return fail("missing field `" + std::string(key) + "`"); }

Unexpected<std::string> duplicate_field(std::string_view key) {
  return fail("duplicate field `" + std::string(key) + "`");
}

template <class T>
Result<T> with_field(std::string_view key, Result<T> result) {
  if (!result) {
    return fail(result.error() + " (field `" + std::string(key) + "`)");
  }
  return result;
}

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

// Reads the members of a record given as an object (by key) or as an array (by position).
template <class Reader>
auto read_record(const json& value, const RepeatedKeys& repeated, std::string_view name,
                 std::initializer_list<std::string_view> keys, Reader&& reader)
    -> decltype(reader(std::declval<const std::array<const json*, 4>&>())) {
  std::array<const json*, 4> members{};
  const std::string expected = "struct " + std::string(name);
  if (value.is_object()) {
    std::size_t i = 0;
    for (std::string_view key : keys) {
      members[i] = field(value, key);
      if (members[i] == nullptr) {
        return missing_field(key);
      }
      if (repeated.repeated(key)) {
        return duplicate_field(key);
      }
      ++i;
    }
  } else if (value.is_array()) {
    if (value.size() != keys.size()) {
      return invalid_length(value.size(), expected + " with " + std::to_string(keys.size()) + " elements");
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      members[i] = &value[i];
    }
  } else {
    return invalid_type(value, expected);
  }
  return reader(members);
}

}  // namespace

RepeatedKeys RepeatedKeys::child(std::string_view key) const {
  return RepeatedKeys{pointers, at + "/" + desktop::json_pointer_token(key)};
}

RepeatedKeys RepeatedKeys::element(std::size_t index) const {
  return RepeatedKeys{pointers, at + "/" + std::to_string(index)};
}

bool RepeatedKeys::repeated(std::string_view key) const {
  if (pointers.empty()) return false;
  const std::string pointer = at + "/" + desktop::json_pointer_token(key);
  return std::find(pointers.begin(), pointers.end(), pointer) != pointers.end();
}

Result<std::int64_t> read_i64(const json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("invalid value: integer `" + value.dump() + "`, expected i64");
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return invalid_type(value, "i64");
}

Result<std::uint64_t> read_u64(const json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i < 0) {
      return fail("invalid value: integer `" + value.dump() + "`, expected u64");
    }
    return static_cast<std::uint64_t>(i);
  }
  return invalid_type(value, "u64");
}

Result<Rect> read_rect(const json& value, const RepeatedKeys& repeated) {
  return read_record(value, repeated, "Rect", {"x", "y", "width", "height"},
                     [](const std::array<const json*, 4>& m) -> Result<Rect> {
                       std::array<std::int64_t, 4> v{};
                       static constexpr std::array<std::string_view, 4> kKeys{"x", "y", "width", "height"};
                       for (std::size_t i = 0; i < 4; ++i) {
                         Result<std::int64_t> item = with_field(kKeys[i], read_i64(*m[i]));
                         if (!item) {
                           return fail(item.error());
                         }
                         v[i] = *item;
                       }
                       return Rect{v[0], v[1], v[2], v[3]};
                     });
}

Result<Point> read_point(const json& value, const RepeatedKeys& repeated) {
  return read_record(value, repeated, "Point", {"x", "y"}, [](const std::array<const json*, 4>& m) -> Result<Point> {
    Result<double> x = with_field("x", read_f64(*m[0]));
    if (!x) {
      return fail(x.error());
    }
    Result<double> y = with_field("y", read_f64(*m[1]));
    if (!y) {
      return fail(y.error());
    }
    return Point{*x, *y};
  });
}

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
  std::optional<std::string> png_data_url;
  if (url != nullptr) {
    Result<std::string> text = with_field("pngDataUrl", read_string(*url));
    if (!text) {
      return fail(text.error());
    }
    png_data_url = std::move(*text);
  }
  Result<Rect> read = with_field("rect", read_rect(rect, repeated.child("rect")));
  if (!read) {
    return fail(read.error());
  }
  Result<std::int64_t> display = with_field("displayId", read_i64(id));
  if (!display) {
    return fail(display.error());
  }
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
  return read_record(value, repeated, "SaveImageRequest", {"pngDataUrl", "rect", "displayId", "mode"},
                     [&repeated](const std::array<const json*, 4>& m) {
                       return read_save_members(m[0], *m[1], *m[2], *m[3], repeated);
                     });
}

Result<ScrollStartRequest> read_scroll_start_request(const json& value, const RepeatedKeys& repeated) {
  // As an array the rectangle comes first; as an object the keys decide.
  const json* rect_value = nullptr;
  const json* id_value = nullptr;
  RepeatedKeys rect_repeated = repeated.element(0);
  if (value.is_object()) {
    id_value = field(value, "displayId");
    if (id_value == nullptr) {
      return missing_field("displayId");
    }
    if (repeated.repeated("displayId")) {
      return duplicate_field("displayId");
    }
    rect_value = field(value, "rect");
    if (rect_value == nullptr) {
      return missing_field("rect");
    }
    if (repeated.repeated("rect")) {
      return duplicate_field("rect");
    }
    rect_repeated = repeated.child("rect");
  } else if (value.is_array()) {
    if (value.size() != 2) {
      return invalid_length(value.size(), "struct ScrollStartRequest with 2 elements");
    }
    rect_value = &value[0];
    id_value = &value[1];
  } else {
    return invalid_type(value, "struct ScrollStartRequest");
  }
  Result<std::uint64_t> id = with_field("displayId", read_u64(*id_value));
  if (!id) {
    return fail(id.error());
  }
  Result<Rect> rect = with_field("rect", read_rect(*rect_value, rect_repeated));
  if (!rect) {
    return fail(rect.error());
  }
  return ScrollStartRequest{*id, *rect};
}

const json* ArgReader::member(std::string_view key) const {
  if (!m_args.is_object()) {
    return nullptr;
  }
  return field(m_args, key);
}

namespace {

template <class T>
ArgResult<T> required(std::string_view key, const json* value, const std::function<Result<T>(const json&)>& reader) {
  if (value == nullptr) {
    return Unexpected<ArgError>(ArgError{std::string(key), true, "missing required key " + std::string(key)});
  }
  Result<T> read = reader(*value);
  if (!read) {
    return Unexpected<ArgError>(ArgError{std::string(key), false, read.error()});
  }
  return std::move(*read);
}

template <class T>
ArgResult<std::optional<T>> optional(std::string_view key, const json* value,
                                     const std::function<Result<T>(const json&)>& reader) {
  if (value == nullptr || value->is_null()) {
    return std::optional<T>{};
  }
  Result<T> read = reader(*value);
  if (!read) {
    return Unexpected<ArgError>(ArgError{std::string(key), false, read.error()});
  }
  return std::optional<T>(std::move(*read));
}

Result<bool> read_bool(const json& value) {
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  return invalid_type(value, "a boolean");
}

Result<json> read_any(const json& value) { return value; }

template <class T>
ArgResult<T> required(std::string_view key, const json* value, Result<T> (*reader)(const json&)) {
  return required<T>(key, value, std::function<Result<T>(const json&)>(reader));
}

template <class T>
ArgResult<std::optional<T>> optional(std::string_view key, const json* value, Result<T> (*reader)(const json&)) {
  return optional<T>(key, value, std::function<Result<T>(const json&)>(reader));
}

// A strict record's reader, told which of its keys came twice.
template <class T>
std::function<Result<T>(const json&)> strict(Result<T> (*reader)(const json&, const RepeatedKeys&),
                                             std::span<const std::string> repeated, std::string_view key) {
  return [reader, keys = RepeatedKeys{repeated, "/" + desktop::json_pointer_token(key)}](const json& value) {
    return reader(value, keys);
  };
}

}  // namespace

ArgResult<std::string> ArgReader::text(std::string_view key) const { return required(key, member(key), &read_string); }

ArgResult<double> ArgReader::number(std::string_view key) const { return required(key, member(key), &read_f64); }

ArgResult<std::int64_t> ArgReader::display_id(std::string_view key) const {
  return required(key, member(key), &read_i64);
}

ArgResult<std::optional<bool>> ArgReader::optional_bool(std::string_view key) const {
  return optional(key, member(key), &read_bool);
}

ArgResult<json> ArgReader::value(std::string_view key) const { return required(key, member(key), &read_any); }

ArgResult<std::optional<json>> ArgReader::optional_value(std::string_view key) const {
  return optional(key, member(key), &read_any);
}

ArgResult<Rect> ArgReader::rect(std::string_view key) const {
  return required(key, member(key), strict(&read_rect, m_repeated, key));
}

ArgResult<Point> ArgReader::point(std::string_view key) const {
  return required(
      key, member(key), +[](const json& value) { return read_point(value); });
}

ArgResult<std::optional<Point>> ArgReader::optional_point(std::string_view key) const {
  return optional(
      key, member(key), +[](const json& value) { return read_point(value); });
}

ArgResult<std::optional<PixelProbe>> ArgReader::optional_probe(std::string_view key) const {
  return optional(key, member(key), strict(&read_pixel_probe, m_repeated, key));
}

ArgResult<SaveImageRequest> ArgReader::save_image_request(std::string_view key) const {
  return required(key, member(key), strict(&read_save_image_request, m_repeated, key));
}

ArgResult<ScrollStartRequest> ArgReader::scroll_start_request(std::string_view key) const {
  return required(key, member(key), strict(&read_scroll_start_request, m_repeated, key));
}

ArgResult<Image> ArgReader::pixels(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner) const {
  std::uint64_t side[2] = {0, 0};
  const char* keys[2] = {"width", "height"};
  for (int i = 0; i < 2; ++i) {
    ArgResult<std::uint64_t> read = required(keys[i], member(keys[i]), &read_u64);
    if (!read) return Unexpected<ArgError>(read.error());
    if (*read == 0 || *read > kMaxImageSide) {
      return Unexpected<ArgError>(
          ArgError{keys[i], false, "expected 1 to " + std::to_string(kMaxImageSide) + " pixels"});
    }
    side[i] = *read;
  }
  if (side[0] * side[1] > kMaxImagePixels) {
    return Unexpected<ArgError>(ArgError{"width", false, "the image has too many pixels"});
  }
  const std::uint64_t expected = side[0] * side[1] * 4;
  if (bytes.size() != expected) {
    return Unexpected<ArgError>(ArgError{
        "bytes", bytes.empty() && owner == nullptr,
        "expected " + std::to_string(expected) + " bytes of RGBA pixels, got " + std::to_string(bytes.size())});
  }
  const auto width = static_cast<int>(side[0]);
  return Image{
      PixelView{bytes.data(), width, static_cast<int>(side[1]), static_cast<std::size_t>(width) * 4, PixelLayout::Rgba},
      std::move(owner), nullptr};
}

}  // namespace varnel
