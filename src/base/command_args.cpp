/*
 * Turns the JSON arguments of a page command into typed values, or into an error that names the
 * key and tells what was expected. The scalar readers look a key up through member and pass the
 * result to required or optional, which settle what absence means before a plain reader checks the
 * type. Plain readers fail with text alone, and those helpers wrap it in an ArgError. Records go
 * through read_record, which hands member pointers to a lambda here. An ArgReader refers to the
 * arguments and repeated keys without copying them, so both must outlive it.
 */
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
      // dump supplies the quotes and escapes, so the text a is reported as string "a".
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    // Binary and discarded values, which JSON text cannot express, end up here.
    default:
      return "value";
  }
}

}  // namespace

Unexpected<std::string> invalid_type(const json& value, std::string_view expected) {
  return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Unexpected<std::string> invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Unexpected<std::string> missing_field(std::string_view key) { return fail("missing field `" + std::string(key) + "`"); }

Unexpected<std::string> duplicate_field(std::string_view key) {
  return fail("duplicate field `" + std::string(key) + "`");
}

// A member that is present with the value null gives a pointer to that null; only an absent key
// gives nullptr.
const json* field(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Integers are accepted too and may round: 9007199254740993 becomes 9007199254740992, as a double
// holds 53 significant bits.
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

// Extends the path by one step and keeps the same list: from "/rect", child "x" stands at
// "/rect/x".
RepeatedKeys RepeatedKeys::child(std::string_view key) const {
  return RepeatedKeys{pointers, at + "/" + desktop::json_pointer_token(key)};
}

RepeatedKeys RepeatedKeys::element(std::size_t index) const {
  return RepeatedKeys{pointers, at + "/" + std::to_string(index)};
}

// Compares whole pointers, so a repeated "x" in another object does not count. The early return
// spares building the string in the usual case of no repeats.
bool RepeatedKeys::repeated(std::string_view key) const {
  if (pointers.empty()) return false;
  const std::string pointer = at + "/" + desktop::json_pointer_token(key);
  return std::find(pointers.begin(), pointers.end(), pointer) != pointers.end();
}

Result<std::int64_t> read_i64(const json& value) {
  // The unsigned test must come first, because is_number_integer also holds for unsigned values
  // and the signed read below would wrap a large one. 9223372036854775808, one past the signed
  // maximum, is refused here.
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
  // Reached by negative numbers and by non-negative ones stored as signed, so the sign is checked
  // before the cast: -1 is refused, a signed 5 passes.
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
                       // Same order as the key list above, since the members arrive by position:
                       // the array [1,2,3,4] gives x 1, y 2, width 3 and height 4. The names here
                       // only label errors.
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
  // The array always has four slots; with two keys only the first two are filled, and the rest
  // stay null and must not be read.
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

// Arguments that are not an object make each key look absent, so required readers report a missing
// key and optional ones give nullopt.
const json* ArgReader::member(std::string_view key) const {
  if (!m_args.is_object()) {
    return nullptr;
  }
  return field(m_args, key);
}

// Starts the path at the argument itself: for key "rect", a later check of "x" looks for
// "/rect/x".
RepeatedKeys ArgReader::repeated_in(std::string_view key) const {
  return RepeatedKeys{m_repeated, "/" + desktop::json_pointer_token(key)};
}

ArgError ArgReader::missing_key(std::string_view key) {
  return ArgError{std::string(key), true, "missing required key " + std::string(key)};
}

namespace {

// Only an absent key is marked missing. A present null goes to the reader, which usually refuses
// it as a wrong type, though read_any accepts it.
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

// Null is treated as absent before the reader runs, so a caller cannot tell the two apart; another
// value of the wrong type is still an error.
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

// T cannot be deduced through std::function from a plain function pointer, so this overload
// deduces it and forwards. The wrapped argument selects the overload above, which keeps the call
// from recursing.
template <class T>
ArgResult<T> required(std::string_view key, const json* value, Result<T> (*reader)(const json&)) {
  return required<T>(key, value, std::function<Result<T>(const json&)>(reader));
}

template <class T>
ArgResult<std::optional<T>> optional(std::string_view key, const json* value, Result<T> (*reader)(const json&)) {
  return optional<T>(key, value, std::function<Result<T>(const json&)>(reader));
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

// Goes through record rather than required, so that read_rect learns which keys were repeated
// inside the argument.
ArgResult<Rect> ArgReader::rect(std::string_view key) const { return record<Rect>(key, &read_rect); }

ArgResult<Point> ArgReader::point(std::string_view key) const {
  // The unary plus turns the lambda into a function pointer, the form from which the helper
  // deduces T.
  return required(
      key, member(key), +[](const json& value) { return read_point(value); });
}

ArgResult<std::optional<Point>> ArgReader::optional_point(std::string_view key) const {
  return optional(
      key, member(key), +[](const json& value) { return read_point(value); });
}

// Makes a view over the caller's buffer without copying, so owner must be what keeps these bytes
// alive. Checks run in order: each side, the pixel count, then the byte count.
ArgResult<Image> ArgReader::pixels(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner) const {
  std::uint64_t side[2] = {0, 0};
  const char* keys[2] = {"width", "height"};
  for (int i = 0; i < 2; ++i) {
    ArgResult<std::uint64_t> read = required(keys[i], member(keys[i]), &read_u64);
    if (!read) return Unexpected<ArgError>(read.error());
    // Each side is bounded before the two are multiplied, and zero is refused so that no empty
    // image gets through.
    if (*read == 0 || *read > kMaxImageSide) {
      return Unexpected<ArgError>(
          ArgError{keys[i], false, "expected 1 to " + std::to_string(kMaxImageSide) + " pixels"});
    }
    side[i] = *read;
  }
  // Two sides within their own limit can still exceed the total; the error is filed under "width".
  if (side[0] * side[1] > kMaxImagePixels) {
    return Unexpected<ArgError>(ArgError{"width", false, "the image has too many pixels"});
  }
  // Four bytes per pixel: a 2 by 3 image needs exactly 24 bytes, and a longer buffer is refused
  // like a shorter one.
  const std::uint64_t expected = side[0] * side[1] * 4;
  if (bytes.size() != expected) {
    // The buffer counts as missing only when it is empty and has no owner; otherwise it came with
    // the wrong length.
    return Unexpected<ArgError>(ArgError{
        "bytes", bytes.empty() && owner == nullptr,
        "expected " + std::to_string(expected) + " bytes of RGBA pixels, got " + std::to_string(bytes.size())});
  }
  const auto width = static_cast<int>(side[0]);
  // The row stride is the width times 4, so a width of 2 gives 8 bytes with no padding.
  return Image{
      PixelView{bytes.data(), width, static_cast<int>(side[1]), static_cast<std::size_t>(width) * 4, PixelLayout::Rgba},
      std::move(owner), nullptr};
}

}  // namespace varnel
