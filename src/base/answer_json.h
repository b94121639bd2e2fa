#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "kit/result.h"
#include "src/base/page_records.h"

// Pieces of the answers page commands give, shared by every subsystem. Pure; any thread.
namespace varnel {

// {"x","y","width","height"}.
nlohmann::ordered_json rect_json(const Rect& rect);

// Compact JSON text of an answer; an error (the writer's text) when a string in it is not valid UTF-8.
Result<std::string> answer_text(const nlohmann::ordered_json& value);
Result<std::string> answer_text(const nlohmann::json& value);

}  // namespace varnel
