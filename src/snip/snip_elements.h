#pragma once

// The element query of the overlay's detection mode: the accessibility elements of the window under a point, in
// the overlay's display-relative pixels, or the element fixture the choices name in their place.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/result.h"
#include "native/vnl.h"
#include "src/base/page_records.h"
#include "src/snip/snip_choices.h"

namespace varnel {

// What the query needs of the session's frozen display: its pixel origin, scale and image size.
struct FrozenGeometry {
  std::int64_t x = 0;
  std::int64_t y = 0;
  double scale = 1.0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

struct AutomationElement {
  Rect rect;                 // display-relative pixels
  std::string control_type;  // the mapped role, empty when unknown
  friend bool operator==(const AutomationElement&, const AutomationElement&) = default;
};

// The elements, or the failure reason: "invalid-bounds", "unavailable", "no-element", "query-failed" or
// "thread-error".
using ElementsAnswer = Result<std::vector<AutomationElement>>;

// What elements_at_point reaches outside itself.
struct ElementQuerySeams {
  // The frozen display of the active session with this id; none without a session or such a display.
  std::function<std::optional<FrozenGeometry>(std::int64_t display_id)> frozen;
  std::function<std::vector<ShimDisplay>()> displays;
  // vnl_ax_elements_at.
  std::function<std::int32_t(double x, double y, ShimRect* rects, char* labels, std::int32_t capacity)> query;
  // The fixture answered instead of asking the desktop (SnipChoices::element_fixture).
  std::optional<std::string> fixture = snip_choices().element_fixture;
};

// The query for a display and a display-relative point (see the header comment). Any thread; holds no lock while
// it queries.
ElementsAnswer elements_at_point(std::int64_t display_id, const std::optional<Point>& point,
                                 const ElementQuerySeams& seams);

// {"ok": true, "elements": [{"rect", "controlType"}...]} or {"ok": false, "reason"}.
nlohmann::ordered_json elements_answer_json(const ElementsAnswer& answer);

// The page command on the application's session and the live screen; a failure also goes to the test report as
// "automation-element-fallback". Blocking pool.
nlohmann::ordered_json snip_list_automation_elements(std::int64_t display_id, std::optional<Point> point);

}  // namespace varnel
