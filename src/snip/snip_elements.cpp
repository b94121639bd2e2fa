/*
 * Answers which accessibility elements lie under a point of a frozen display, in that display's
 * own pixels. The page command binds the seams to the running session, the live displays and the
 * native query, then elements_at_point checks the point, converts it to desktop points, queries,
 * and converts and clips what comes back. A fixture, when set, replaces the desktop part but not
 * the checks before it. Failures travel as reason strings and end up in the JSON answer.
 */
#include "src/snip/snip_elements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "desktop/app.h"
#include "kit/logging.h"
#include "kit/utf8.h"
#include "src/base/e2e_report.h"
#include "src/capture/capture.h"
#include "src/capture/display_geometry.h"
#include "src/snip/scan_result.h"
#include "src/snip/snip_services.h"

namespace varnel {
namespace {

constexpr std::string_view kTarget = "varnel_app_lib::snip_commands";
// Both buffers handed to the native query are sized from this, so it is also the most elements one
// answer can hold.
constexpr std::int32_t kCapacity = 256;
constexpr std::int64_t kMinFixtureSide = 8;
constexpr std::size_t kMaxControlTypeChars = 120;
// Fixture numbers beyond this cannot be rounded into 64-bit pixels and are not rectangles of any screen.
constexpr double kMaxFixtureMagnitude = 4.0e18;

bool roundable(double value) { return std::isfinite(value) && std::fabs(value) < kMaxFixtureMagnitude; }

// Compares in the type the JSON number was parsed as, so that large ids lose no digits. The sign
// test matters for unsigned ids: display -1 cast to unsigned equals 18446744073709551615, and
// would otherwise match that id.
bool other_display(const nlohmann::json& item_id, std::int64_t display_id) {
  if (item_id.is_number_integer()) {
    if (item_id.is_number_unsigned()) {
      return item_id.get<std::uint64_t>() != static_cast<std::uint64_t>(display_id) || display_id < 0;
    }
    return item_id.get<std::int64_t>() != display_id;
  }
  return item_id.get<double>() != static_cast<double>(display_id);
}

std::vector<AutomationElement> fixture_elements(const std::string& text, std::int64_t display_id) {
  std::vector<AutomationElement> out;
  // With exceptions off, malformed text parses to a discarded value, which is no array: a broken
  // fixture gives an empty list instead of throwing.
  const nlohmann::json items = nlohmann::json::parse(text, nullptr, false);
  if (!items.is_array()) return out;
  for (const nlohmann::json& item : items) {
    if (!item.is_object()) continue;
    const auto x = item.find("x"), y = item.find("y"), w = item.find("width"), h = item.find("height");
    if (x == item.end() || y == item.end() || w == item.end() || h == item.end() || !x->is_number() ||
        !y->is_number() || !w->is_number() || !h->is_number()) {
      continue;
    }
    // An item without a numeric displayId belongs to every display.
    if (const auto id = item.find("displayId"); id != item.end() && id->is_number() && other_display(*id, display_id)) {
      continue;
    }
    const double fx = x->get<double>(), fy = y->get<double>(), fw = w->get<double>(), fh = h->get<double>();
    if (!roundable(fx) || !roundable(fy) || !roundable(fw) || !roundable(fh)) continue;
    // The minimum applies after rounding: a side of 7.6 becomes 8 and stays, 7.4 becomes 7 and is
    // dropped.
    const std::int64_t width = round_half_away(fw), height = round_half_away(fh);
    if (width < kMinFixtureSide || height < kMinFixtureSide) continue;
    std::string type;
    if (const auto t = item.find("controlType"); t != item.end() && t->is_string()) {
      type = std::string(kit::first_characters(t->get_ref<const std::string&>(), kMaxControlTypeChars));
    }
    out.push_back({Rect{round_half_away(fx), round_half_away(fy), width, height}, std::move(type)});
  }
  return out;
}

// The length is bounded by the slot, so a label that fills it without a terminator does not run
// into the next one.
std::string label_text(const char* slot) {
  const std::size_t n = ::strnlen(slot, VNL_LABEL_SLOT_BYTES);
  return utf8_lossy(std::string_view(slot, n));
}

}  // namespace

ElementsAnswer elements_at_point(std::int64_t display_id, const std::optional<Point>& point,
                                 const ElementQuerySeams& seams) {
  if (!point || !std::isfinite(point->x) || !std::isfinite(point->y)) return fail("invalid-bounds");
  const std::optional<FrozenGeometry> frozen = seams.frozen(display_id);
  if (!frozen) return fail("invalid-bounds");

  // Returned as it is, even when empty: a fixture without matching items is a success with no
  // elements, whereas an empty live query fails with "no-element". Its rectangles are not clipped
  // to the display.
  if (seams.fixture) return fixture_elements(*seams.fixture, display_id);

  // A page may send any finite point: the sum is held at the 64-bit limits (a point far off every display).
  const std::int64_t gx = saturating_add(frozen->x, round_half_away(point->x));
  const std::int64_t gy = saturating_add(frozen->y, round_half_away(point->y));
  const std::vector<ShimDisplay> displays = seams.displays();
  // The frozen origin and the point are in pixels while the query takes points, hence the division
  // below: at scale 2, pixel 3000 is asked for as 1500.
  const double scale = scale_at(displays, static_cast<double>(gx), static_cast<double>(gy), true);

  std::vector<ShimRect> rects(kCapacity);
  std::vector<char> labels(static_cast<std::size_t>(kCapacity) * VNL_LABEL_SLOT_BYTES, '\0');
  const std::int32_t count = seams.query(static_cast<double>(gx) / scale, static_cast<double>(gy) / scale, rects.data(),
                                         labels.data(), kCapacity);
  // Negative counts are failures, each with its own reason. Zero passes through and becomes
  // "no-element" after the loop.
  if (count == -2) return fail("no-element");
  if (count == -1) {
    VARNEL_WARN(kTarget, "element detection: macOS 辅助功能未授权,请在「系统设置→隐私与安全性→辅助功能」勾选 Varnel");
    return fail("unavailable");
  }
  if (count < 0) return fail("query-failed");

  std::vector<AutomationElement> out;
  // The count is capped so that a larger one cannot lead the reads past the buffers.
  for (std::int32_t i = 0; i < std::min(count, kCapacity); ++i) {
    const auto pixels = points_rect_to_pixels(displays, rects[static_cast<std::size_t>(i)]);
    if (!pixels) continue;
    // Moves the rectangle to the display's origin, then clips it to the frozen image. With the
    // display at x 1920, an element at 1900 of width 100 has dx -20, so left is 0, right is 80 and
    // the width becomes 80.
    const std::int64_t dx = saturating_sub(pixels->x, frozen->x);
    const std::int64_t dy = saturating_sub(pixels->y, frozen->y);
    const std::int64_t left = std::max<std::int64_t>(dx, 0);
    const std::int64_t top = std::max<std::int64_t>(dy, 0);
    const std::int64_t right = std::min(saturating_add(dx, pixels->width), frozen->width);
    const std::int64_t bottom = std::min(saturating_add(dy, pixels->height), frozen->height);
    // Nothing is left on this display; a rectangle that only touches its edge goes too.
    if (left >= right || top >= bottom) continue;
    out.push_back({Rect{left, top, right - left, bottom - top},
                   label_text(labels.data() + static_cast<std::size_t>(i) * VNL_LABEL_SLOT_BYTES)});
  }
  if (out.empty()) return fail("no-element");
  return out;
}

nlohmann::ordered_json elements_answer_json(const ElementsAnswer& answer) {
  nlohmann::ordered_json json;
  json["ok"] = answer.has_value();
  if (!answer) {
    json["reason"] = answer.error();
    return json;
  }
  json["elements"] = nlohmann::ordered_json::array();
  for (const AutomationElement& element : *answer) {
    nlohmann::ordered_json rect;
    rect["x"] = element.rect.x;
    rect["y"] = element.rect.y;
    rect["width"] = element.rect.width;
    rect["height"] = element.rect.height;
    nlohmann::ordered_json item;
    item["rect"] = std::move(rect);
    item["controlType"] = element.control_type;
    json["elements"].push_back(std::move(item));
  }
  return json;
}

nlohmann::ordered_json snip_list_automation_elements(std::int64_t display_id, std::optional<Point> point) {
  ElementQuerySeams seams;
  const auto holder = desktop::AppHandle{}.state<SnipStateHolder>();
  // A missing holder, an ended session and an unknown display all give none here, which the query
  // answers as "invalid-bounds".
  seams.frozen = [&holder](std::int64_t id) -> std::optional<FrozenGeometry> {
    if (!holder || !snip_session_active(*holder)) return std::nullopt;
    const auto screen = snip_get_frozen(*holder, id);
    if (!screen) return std::nullopt;
    return FrozenGeometry{screen->bounds.x, screen->bounds.y, screen->scale_factor, screen->physical_width,
                          screen->physical_height};
  };
  seams.displays = [] { return active_displays(); };
  seams.query = vnl_ax_elements_at;
  // This reason stands if the query throws, since the assignment in the try block is then never
  // reached.
  ElementsAnswer answer = fail("thread-error");
  try {
    answer = elements_at_point(display_id, point, seams);
  } catch (const std::exception& e) {
    VARNEL_WARN(kTarget, "automation dump join error", kit::field("err", e.what()));
  }
  if (!answer)
    e2e_report_append(
        {{"event", "automation-element-fallback"}, {"displayId", display_id}, {"reason", answer.error()}});
  return elements_answer_json(answer);
}

}  // namespace varnel
