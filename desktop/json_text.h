#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace desktop {

// JSON text for the page bridge, fast on the large strings that data URLs are (tens of MB): long string values
// of plain printable ASCII are copied whole instead of going byte by byte through the JSON lexer and writer.
// Results are exactly those of nlohmann's parse() and compact dump(). Pure; any thread.

// Arrays and objects nested deeper than this are refused: the code that walks values (writing, copying) recurses.
inline constexpr std::size_t kMaxJsonDepth = 512;

// An object key as one JSON Pointer token ("~" as "~0", "/" as "~1"), as the repeated keys are named.
std::string json_pointer_token(std::string_view key);

// Parses `text` in time linear in its length; nullopt when it is not valid JSON or nests deeper than
// kMaxJsonDepth. With `repeated_keys`, also names (as JSON Pointers, "/rect/x") every member whose key came more
// than once in its object: the value keeps the last, as parse() does, and strict readers refuse such a record.
std::optional<nlohmann::json> parse_json_text(std::string_view text, std::vector<std::string>* repeated_keys = nullptr);

// The compact JSON text of `value`, as value.dump() writes it. Throws nlohmann::json::type_error for a string
// that is not valid UTF-8, as dump() does.
std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

// Writes the same text as json_text in pieces to `sink`; a long plain string arrives as one piece of its own
// (not copied), so the caller can move it straight to its destination.
void write_json_text(const nlohmann::json& value, const std::function<void(std::string_view)>& sink);
void write_json_text(const nlohmann::ordered_json& value, const std::function<void(std::string_view)>& sink);

}  // namespace desktop
