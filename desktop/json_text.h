#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace desktop {

// JSON text for the page bridge, fast on the large strings that data URLs are (tens of MB): long string values
// of plain printable ASCII are copied whole instead of going byte by byte through the JSON lexer and writer.
// Results are exactly those of nlohmann's parse() and compact dump(). Pure; any thread.

// Parses `text`; nullopt when it is not valid JSON.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// The compact JSON text of `value`, as value.dump() writes it. Throws nlohmann::json::type_error for a string
// that is not valid UTF-8, as dump() does.
std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

// Writes the same text as json_text in pieces to `sink`; a long plain string arrives as one piece of its own
// (not copied), so the caller can move it straight to its destination.
void write_json_text(const nlohmann::json& value, const std::function<void(std::string_view)>& sink);
void write_json_text(const nlohmann::ordered_json& value, const std::function<void(std::string_view)>& sink);

}  // namespace desktop
