/*
 * Reads a start request from either an object or a two-element array: both shapes are reduced to
 * two value pointers, which are then parsed the same way.
 */
#include "src/scroll/scroll_records.h"

namespace varnel {

using nlohmann::json;

Result<ScrollStartRequest> read_scroll_start_request(const json& value, const RepeatedKeys& repeated) {
  // As an array the rectangle comes first; as an object the keys decide.
  const json* rect_value = nullptr;
  const json* id_value = nullptr;
  // Starts out as the array case, where the rectangle is element 0; the object branch replaces it
  // with the keys found under "rect".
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
    // The length is checked before indexing, so [rect] and [rect, id, 1] are both refused.
    if (value.size() != 2) {
      return invalid_length(value.size(), "struct ScrollStartRequest with 2 elements");
    }
    rect_value = &value[0];
    id_value = &value[1];
  } else {
    return invalid_type(value, "struct ScrollStartRequest");
  }
  // The id is parsed first in both shapes, so when both values are bad the error names displayId.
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

}  // namespace varnel
