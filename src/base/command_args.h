#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "kit/result.h"
#include "src/base/page_records.h"
#include "src/base/pixel_view.h"

// Reading page-command arguments by key, kind by kind. Pure functions over JSON; any thread.
namespace varnel {

// Why an argument could not be taken: the key and the reader's explanation, which the framework's
// invalid-arguments error carries.
struct ArgError {
  std::string key;
  bool missing = false;  // absent (or null where null is not accepted)
  std::string detail;
  friend bool operator==(const ArgError&, const ArgError&) = default;
};

template <class T>
using ArgResult = Result<T, ArgError>;

// The members whose key came more than once in their object, as JSON Pointers ("/rect/x"; the parsed value kept
// the last), and where the value being read sits. Strict records refuse a repeated key of theirs.
struct RepeatedKeys {
  std::span<const std::string> pointers = {};
  std::string at = {};  // the JSON Pointer of the value being read
  RepeatedKeys child(std::string_view key) const;
  RepeatedKeys element(std::size_t index) const;
  bool repeated(std::string_view key) const;  // whether member `key` of the value came more than once
};

// Reads the members of one command call's argument object. Members that no reader asks for are ignored; a
// value that is not an object has no members at all.
class ArgReader {
 public:
  // `repeated_keys`: the members sent twice, as the bridge reported them (CommandCall::repeated_keys).
  explicit ArgReader(const nlohmann::json& args, std::span<const std::string> repeated_keys = {})
      : m_args(args), m_repeated(repeated_keys) {}

  // A JSON string.
  ArgResult<std::string> text(std::string_view key) const;
  // Any JSON number, as a 64-bit float.
  ArgResult<double> number(std::string_view key) const;
  // A JSON integer within the signed 64-bit range; a fraction or a larger value is an error.
  ArgResult<std::int64_t> display_id(std::string_view key) const;
  // true, false, or not given (null or absent).
  ArgResult<std::optional<bool>> optional_bool(std::string_view key) const;
  // Any JSON value, null included, kept unchanged; absence is an error.
  ArgResult<nlohmann::json> value(std::string_view key) const;
  // Any JSON value; null and absence both give nullopt.
  ArgResult<std::optional<nlohmann::json>> optional_value(std::string_view key) const;
  ArgResult<Rect> rect(std::string_view key) const;
  ArgResult<Point> point(std::string_view key) const;
  ArgResult<std::optional<Point>> optional_point(std::string_view key) const;
  // The image sent as `bytes` beside the arguments, whose members "width" and "height" (positive integers within
  // the image size limits) give its size: exactly width * height * 4 bytes must have come, else the error's key
  // is "bytes". The image: width x height RGBA pixels (straight alpha, as a canvas's getImageData gives them),
  // rows top to bottom without padding, kept alive by `owner` (what holds the bytes).
  ArgResult<Image> pixels(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner) const;

  // A subsystem's strict record, read by `reader`, which is told the repeated keys inside it.
  template <class T>
  using RecordReader = Result<T> (*)(const nlohmann::json& value, const RepeatedKeys& repeated);
  template <class T>
  ArgResult<T> record(std::string_view key, RecordReader<T> reader) const {
    const nlohmann::json* value = member(key);
    if (value == nullptr) return Unexpected<ArgError>(missing_key(key));
    return taken(key, reader(*value, repeated_in(key)));
  }
  // The same where null and absence both give nullopt.
  template <class T>
  ArgResult<std::optional<T>> optional_record(std::string_view key, RecordReader<T> reader) const {
    const nlohmann::json* value = member(key);
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    ArgResult<T> read = taken(key, reader(*value, repeated_in(key)));
    if (!read) return Unexpected<ArgError>(read.error());
    return std::optional<T>(std::move(*read));
  }

 private:
  const nlohmann::json* member(std::string_view key) const;
  RepeatedKeys repeated_in(std::string_view key) const;
  static ArgError missing_key(std::string_view key);
  template <class T>
  static ArgResult<T> taken(std::string_view key, Result<T> read) {
    if (!read) return Unexpected<ArgError>(ArgError{std::string(key), false, read.error()});
    return std::move(*read);
  }
  const nlohmann::json& m_args;
  std::span<const std::string> m_repeated;
};

// Record readers over one JSON value; the error detail names what was expected. Used by ArgReader and by the
// code that reads the same records elsewhere.
// The records read from an object refuse a repeated key of theirs that `repeated` names.
Result<Rect> read_rect(const nlohmann::json& value, const RepeatedKeys& repeated = {});
Result<Point> read_point(const nlohmann::json& value, const RepeatedKeys& repeated = {});
Result<std::int64_t> read_i64(const nlohmann::json& value);
Result<std::uint64_t> read_u64(const nlohmann::json& value);
Result<double> read_f64(const nlohmann::json& value);
Result<std::string> read_string(const nlohmann::json& value);

// The parts the subsystems build their own record readers from, so that every record explains a refusal alike.
Unexpected<std::string> invalid_type(const nlohmann::json& value, std::string_view expected);
Unexpected<std::string> invalid_length(std::size_t length, std::string_view expected);
Unexpected<std::string> missing_field(std::string_view key);
Unexpected<std::string> duplicate_field(std::string_view key);
// Member `key` of an object, or null.
const nlohmann::json* field(const nlohmann::json& object, std::string_view key);

// A member's reading, its error naming the field.
template <class T>
Result<T> with_field(std::string_view key, Result<T> result) {
  if (!result) return fail(result.error() + " (field `" + std::string(key) + "`)");
  return result;
}

// Reads the (at most four) members of a record named `name`, given as an object (by key, a repeated one refused)
// or as an array (by position), and hands them in the order of `keys` to `reader`.
template <class Reader>
auto read_record(const nlohmann::json& value, const RepeatedKeys& repeated, std::string_view name,
                 std::initializer_list<std::string_view> keys, Reader&& reader)
    -> decltype(reader(std::declval<const std::array<const nlohmann::json*, 4>&>())) {
  std::array<const nlohmann::json*, 4> members{};
  const std::string expected = "struct " + std::string(name);
  if (value.is_object()) {
    std::size_t i = 0;
    for (std::string_view key : keys) {
      members[i] = field(value, key);
      if (members[i] == nullptr) return missing_field(key);
      if (repeated.repeated(key)) return duplicate_field(key);
      ++i;
    }
  } else if (value.is_array()) {
    if (value.size() != keys.size()) {
      return invalid_length(value.size(), expected + " with " + std::to_string(keys.size()) + " elements");
    }
    for (std::size_t i = 0; i < keys.size(); ++i) members[i] = &value[i];
  } else {
    return invalid_type(value, expected);
  }
  return reader(members);
}

}  // namespace varnel
