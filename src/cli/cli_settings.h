#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/result.h"

namespace varnel::cli {

// The settings value (as settings_to_value gives it) with the member at the dotted `key` replaced by `value_text`
// read as JSON, or as a JSON string when it is not JSON. The error is the complete message for the user: a key
// without ".", an unknown group or field, or a value whose JSON type differs from the field's (a number field
// never takes a string, so nothing is stored in its place). Pure.
Result<nlohmann::json> apply_setting(nlohmann::json settings, std::string_view key, std::string_view value_text);

}  // namespace varnel::cli
