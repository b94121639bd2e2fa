/*
 * Builds ordered JSON for a rectangle and turns JSON values into text, with failures returned as a
 * Result.
 */
#include "src/base/answer_json.h"

namespace varnel {

using nlohmann::ordered_json;

ordered_json rect_json(const Rect& rect) {
  ordered_json out;
  out["x"] = rect.x;
  out["y"] = rect.y;
  out["width"] = rect.width;
  out["height"] = rect.height;
  return out;
}

namespace {
template <class Json>
Result<std::string> dump_strict(const Json& value) {
  try {
    // Indent -1 keeps the text on one line; strict makes invalid UTF-8 throw instead of being
    // replaced.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return fail(error.what());
  }
}
}  // namespace

Result<std::string> answer_text(const ordered_json& value) { return dump_strict(value); }
Result<std::string> answer_text(const nlohmann::json& value) { return dump_strict(value); }

}  // namespace varnel
