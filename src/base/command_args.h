#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
  ArgResult<std::optional<PixelProbe>> optional_probe(std::string_view key) const;
  ArgResult<SaveImageRequest> save_image_request(std::string_view key) const;
  // The image sent as `bytes` beside the arguments, whose members "width" and "height" (positive integers within
  // the image size limits) give its size: exactly width * height * 4 bytes must have come, else the error's key
  // is "bytes". The image: width x height RGBA pixels (straight alpha, as a canvas's getImageData gives them),
  // rows top to bottom without padding, kept alive by `owner` (what holds the bytes).
  ArgResult<Image> pixels(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner) const;
  ArgResult<ScrollStartRequest> scroll_start_request(std::string_view key) const;

 private:
  const nlohmann::json* member(std::string_view key) const;
  const nlohmann::json& m_args;
  std::span<const std::string> m_repeated;
};

// Record readers over one JSON value; the error detail names what was expected. Used by ArgReader and by the
// code that reads the same records elsewhere.
// The records read from an object refuse a repeated key of theirs that `repeated` names.
Result<Rect> read_rect(const nlohmann::json& value, const RepeatedKeys& repeated = {});
Result<Point> read_point(const nlohmann::json& value, const RepeatedKeys& repeated = {});
Result<PixelProbe> read_pixel_probe(const nlohmann::json& value, const RepeatedKeys& repeated = {});
Result<SaveImageRequest> read_save_image_request(const nlohmann::json& value, const RepeatedKeys& repeated = {});
Result<ScrollStartRequest> read_scroll_start_request(const nlohmann::json& value, const RepeatedKeys& repeated = {});
Result<std::int64_t> read_i64(const nlohmann::json& value);
Result<std::uint64_t> read_u64(const nlohmann::json& value);

}  // namespace varnel
