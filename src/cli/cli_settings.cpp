/*
 * Edits one existing member of a JSON settings tree from text. The text is parsed first, the
 * dotted key is then walked one object at a time, and the JSON kinds are compared before the
 * member is written, so a failure returns an error and never a half-changed tree.
 */
#include "src/cli/cli_settings.h"

#include <string>
#include <vector>

namespace varnel::cli {
namespace {

using json = nlohmann::json;

// Empty parts are kept: "a..b" gives "a", "" and "b", and the empty one is looked up like any
// other name.
std::vector<std::string> split_dots(std::string_view key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    parts.emplace_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

// The name of a field's JSON type in the messages, or empty when any value may replace it.
std::string_view kind_of(const json& value) {
  if (value.is_number()) return "数字";
  if (value.is_boolean()) return "布尔值";
  if (value.is_string()) return "字符串";
  return {};
}

}  // namespace

Result<json> apply_setting(json settings, std::string_view key, std::string_view value_text) {
  if (key.find('.') == std::string_view::npos) {
    return fail("settings set: key 需要形如 output.jpegQuality");
  }
  // With exceptions off a failed parse gives a discarded value: 90 becomes a number, while png is
  // not JSON and stays text.
  json value = json::parse(value_text, nullptr, false);
  if (value.is_discarded()) {
    value = std::string(value_text);
  }
  const std::vector<std::string> parts = split_dots(key);
  json* current = &settings;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!current->is_object() || !current->contains(parts[i])) {
      return fail("settings set: 未知分组 " + parts[i]);
    }
    current = &(*current)[parts[i]];
  }
  const std::string& field = parts.back();
  if (!current->is_object() || !current->contains(field)) {
    return fail("settings set: 未知字段 " + field);
  }
  json& member = (*current)[field];
  // Integers and fractions count as one kind; a null, array or object member has none.
  const std::string_view expected = kind_of(member);
  if (!expected.empty() && kind_of(value) != expected) {
    return fail("settings set: " + std::string(key) + " 需要" + std::string(expected) + ",收到:「" +
                std::string(value_text) + "」");
  }
  member = std::move(value);
  return settings;
}

}  // namespace varnel::cli
