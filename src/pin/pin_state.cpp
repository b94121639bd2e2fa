/*
 * Computes how pins change: patches on stored records, stacking order, hit tests, geometry from
 * page deltas, and the JSON for the host page. transform_patch and thumbnail_patch only read a
 * record and answer a PinPatch, whose numbers may be out of range; update_pin is where a patch is
 * applied and its numbers are limited. Stacking rests on next_z and z_index: activate_pin hands
 * out the numbers, and pins_by_z turns them into the order that pin_at_point walks from the front.
 * Deltas pass through round_sat, sat_add and sat_sub, so extreme input ends at a limit instead of
 * overflowing.
 */
#include "src/pin/pin_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/base/answer_json.h"
#include "src/pin/pin_images.h"

namespace varnel {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// NaN is caught first because its comparisons are all false, so std::clamp would hand it straight
// back. Infinities end at `low` or `high`.
double clamp_number(double value, double low, double high) {
  if (std::isnan(value)) return low;
  return std::clamp(value, low, high);
}

// Gives a whole number from 0 to `high`: 100.6 with a high of 100 rounds to 101 and is cut to 100.
// A negative `high` counts as 0, since std::clamp requires its lower bound not to exceed the
// upper.
double clamp_origin(double value, std::int64_t high) {
  if (std::isnan(value)) return 0;
  const double rounded = static_cast<double>(round_sat(value));
  return std::clamp(rounded, 0.0, static_cast<double>(std::max<std::int64_t>(high, 0)));
}

// Brings an angle into the range from 0 up to, but not including, 360: -90 becomes 270 and 450
// becomes 90. An infinity gives 0, as fmod would make it NaN.
double normalise_rotation(double r) {
  if (!std::isfinite(r)) return 0;
  r = std::fmod(r, 360.0);
  if (r < 0) r += 360.0;
  if (r >= 360.0) r = 0;  // -1e-20 + 360 rounds up to 360
  return r;
}

}  // namespace

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A difference overflows only when the signs differ or a is 0 and b is the minimum; a negative b
  // therefore means the result was too large.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

std::int64_t round_sat(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (r >= 9223372036854775808.0) return kMax;
  // Converting a double outside the integer range is undefined, so both ends are checked before
  // the cast. -2^63 itself fits, hence the strict comparison here.
  if (r < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(r);
}

// The answer is a copy; changing it does not change the map. Use update_pin for that.
std::optional<PinRecord> get_pin(const PinMap& pins, const std::string& id) {
  const auto it = pins.find(id);
  if (it == pins.end()) return std::nullopt;
  return it->second;
}

// Edits a copy and stores it at the end, so the answer equals what the map now holds. Fields
// missing from the patch keep their value, though scale, opacity, rotation and origin are limited
// again on each call.
std::optional<PinRecord> update_pin(PinMap& pins, const std::string& id, const PinPatch& p) {
  const auto it = pins.find(id);
  if (it == pins.end()) return std::nullopt;
  PinRecord r = it->second;
  if (p.bounds) {
    r.bounds = {p.bounds->x, p.bounds->y, std::max(p.bounds->width, kMinPinSide),
                std::max(p.bounds->height, kMinPinSide)};
  }
  r.scale = clamp_number(p.scale.value_or(r.scale), 0.1, 5.0);
  r.opacity = clamp_number(p.opacity.value_or(r.opacity), 0.1, 1.0);
  r.rotation = normalise_rotation(p.rotation.value_or(r.rotation));
  const PinOrigin origin = p.transform_origin.value_or(r.transform_origin);
  // Must follow the bounds update, because the origin is limited to the new size. Narrowing a pin
  // from 200 to 100 pulls an origin x of 150 to 100, even when the patch names only the bounds.
  r.transform_origin = {clamp_origin(origin.x, r.bounds.width), clamp_origin(origin.y, r.bounds.height)};
  if (p.thumbnail_original_bounds) r.thumbnail_original_bounds = *p.thumbnail_original_bounds;
  r.flip_x = p.flip_x.value_or(r.flip_x);
  r.flip_y = p.flip_y.value_or(r.flip_y);
  r.thumbnail = p.thumbnail.value_or(r.thumbnail);
  r.click_through = p.click_through.value_or(r.click_through);
  it->second = r;
  return r;
}

std::vector<PinRecord> pins_by_z(const PinMap& pins) {
  std::vector<PinRecord> out;
  out.reserve(pins.size());
  for (const auto& [id, pin] : pins) out.push_back(pin);
  std::stable_sort(out.begin(), out.end(),
                   [](const PinRecord& a, const PinRecord& b) { return a.z_index < b.z_index; });
  return out;
}

std::optional<PinRecord> pin_at_point(const PinMap& pins, double x, double y) {
  std::vector<PinRecord> sorted = pins_by_z(pins);
  // Walks from the highest z_index down, so the first hit is the frontmost pin. Among equal values
  // the later id in the map wins.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    const Rect& b = it->bounds;
    const auto left = static_cast<double>(b.x);
    const auto top = static_cast<double>(b.y);
    // The right and bottom edges are excluded: a pin at x 0 with width 40 contains 39.9 but not
    // 40, so two touching pins never both claim a point. Adding as doubles also avoids integer
    // overflow.
    if (left <= x && x < left + static_cast<double>(b.width) && top <= y && y < top + static_cast<double>(b.height)) {
      return *it;
    }
  }
  return std::nullopt;
}

bool activate_pin(PinState& state, const std::string& id) {
  const auto it = state.pins.find(id);
  if (it == state.pins.end()) return false;
  it->second.z_index = state.next_z;
  state.next_z = sat_add(state.next_z, 1);
  // The renumbering comes after the raised pin has its number, so that pin sorts last and stays on
  // top. With three pins and next_z at 1000, the raised pin gets 1000, the counter reaches 1001,
  // and the pins become 1, 2 and 3 with next_z at 4. The loop runs over sorted copies, so writing
  // to the map does not disturb it.
  if (state.next_z > kZCeiling) {
    state.next_z = 1;
    for (const PinRecord& pin : pins_by_z(state.pins)) state.pins[pin.id].z_index = state.next_z++;
  }
  return true;
}

std::optional<PinRecord> remove_pin(PinState& state, const std::string& id, bool destroy, std::size_t keep_count) {
  const auto it = state.pins.find(id);
  if (it == state.pins.end()) return std::nullopt;
  // The record is moved out before the erase, which destroys the map's element.
  PinRecord record = std::move(it->second);
  state.pins.erase(it);
  // Forgets which image version the page received, so a pin that returns under this id is sent
  // with its image URL again.
  state.sent_images.erase(id);
  if (keep_count > 0 && !destroy) {
    state.closed.insert(state.closed.begin(), record);
    // New entries go in at the front, so cutting the end drops the pins closed longest ago.
    if (state.closed.size() > keep_count) state.closed.resize(keep_count);
  }
  return record;
}

// A missing text leaves out its key, whereas missing thumbnail bounds are written as null.
nlohmann::ordered_json pin_record_json(const PinRecord& pin, bool include_image) {
  nlohmann::ordered_json j;
  j["id"] = pin.id;
  if (include_image) j["dataUrl"] = pin_image_url(pin.id, pin.image_version);
  j["width"] = pin.width;
  j["height"] = pin.height;
  if (pin.text) j["text"] = *pin.text;
  j["language"] = pin.language;
  j["bounds"] = rect_json(pin.bounds);
  j["zIndex"] = pin.z_index;
  j["scale"] = pin.scale;
  j["opacity"] = pin.opacity;
  j["rotation"] = pin.rotation;
  j["flipX"] = pin.flip_x;
  j["flipY"] = pin.flip_y;
  j["transformOrigin"] = {{"x", pin.transform_origin.x}, {"y", pin.transform_origin.y}};
  j["thumbnail"] = pin.thumbnail;
  j["thumbnailOriginalBounds"] =
      pin.thumbnail_original_bounds ? rect_json(*pin.thumbnail_original_bounds) : nlohmann::ordered_json(nullptr);
  j["clickThrough"] = pin.click_through;
  j["imageVersion"] = pin.image_version;
  return j;
}

nlohmann::ordered_json pin_snapshot_json(const PinSnapshot& snapshot,
                                         const std::map<std::string, std::uint64_t>* sent_images) {
  nlohmann::ordered_json j;
  j["hostBounds"] = rect_json(snapshot.host_bounds);
  nlohmann::ordered_json pins = nlohmann::ordered_json::array();
  for (const PinRecord& pin : snapshot.pins) {
    bool include = true;
    if (sent_images != nullptr) {
      const auto it = sent_images->find(pin.id);
      // The image goes along when the page has none for this pin or has another version: with 1
      // sent and 2 current it is included. The map is only read here, so recording what was sent
      // is up to the caller.
      include = it == sent_images->end() || it->second != pin.image_version;
    }
    pins.push_back(pin_record_json(pin, include));
  }
  j["pins"] = std::move(pins);
  j["language"] = snapshot.language;
  j["revision"] = snapshot.revision;
  return j;
}

Rect moved_bounds(const Rect& b, double dx, double dy) {
  return {sat_add(b.x, round_sat(dx)), sat_add(b.y, round_sat(dy)), b.width, b.height};
}

// Accepts one or two letters out of n, s, e and w, such as "e" or "nw"; an empty or longer code is
// refused. On each axis w is tested before e, and n before s.
std::optional<Rect> resized_bounds(const Rect& b, const std::string& edge, double dx, double dy) {
  if (edge.empty() || edge.size() > 2) return std::nullopt;
  for (char c : edge) {
    if (c != 'n' && c != 's' && c != 'e' && c != 'w') return std::nullopt;
  }
  const std::int64_t ddx = round_sat(dx);
  const std::int64_t ddy = round_sat(dy);
  const auto has = [&edge](char c) { return edge.find(c) != std::string::npos; };
  Rect out = b;
  if (has('w')) {
    out.width = std::max(sat_sub(b.width, ddx), kMinPinSide);
    // x follows from the limited width, not from dx, so the right edge stays put. With x 100,
    // width 100 and dx 80, the width stops at 40 and x becomes 160; the right edge is still 200.
    // The top edge works the same way below.
    out.x = sat_add(b.x, sat_sub(b.width, out.width));
  } else if (has('e')) {
    out.width = std::max(sat_add(b.width, ddx), kMinPinSide);
  } else {
    out.width = std::max(b.width, kMinPinSide);
  }
  if (has('n')) {
    out.height = std::max(sat_sub(b.height, ddy), kMinPinSide);
    out.y = sat_add(b.y, sat_sub(b.height, out.height));
  } else if (has('s')) {
    out.height = std::max(sat_add(b.height, ddy), kMinPinSide);
  } else {
    out.height = std::max(b.height, kMinPinSide);
  }
  return out;
}

std::int64_t snap_axis(std::int64_t value, std::int64_t size, const std::vector<AxisSpan>& candidates) {
  const auto v = static_cast<double>(value);
  const auto s = static_cast<double>(size);
  // Starts above the reach of 12, so a distance of exactly 12 still snaps. Equal distances keep
  // the target found first, and with no target in reach the value stays.
  double best = 13;
  double result = v;
  for (const AxisSpan& c : candidates) {
    // The four targets put this side's start on the candidate's start or end, then this side's end
    // on the candidate's start or end. Value 95 and size 50 against start 0 and length 150 give 0,
    // 150, -50 and 100; the last is 5 away, so the result is 100.
    for (const double target : {c.start, c.start + c.length, c.start - s, c.start + c.length - s}) {
      const double distance = std::fabs(target - v);
      if (distance <= 12 && distance < best) {
        best = distance;
        result = target;
      }
    }
  }
  return round_sat(result);
}

std::optional<PinPatch> transform_patch(const PinRecord& pin, const nlohmann::json& action) {
  if (!action.is_object()) return std::nullopt;
  const auto kind_it = action.find("kind");
  if (kind_it == action.end() || !kind_it->is_string()) return std::nullopt;
  const std::string kind = kind_it->get<std::string>();
  const auto delta_is = [&action](double a, double b) -> std::optional<double> {
    const auto it = action.find("delta");
    if (it == action.end() || !it->is_number()) return std::nullopt;
    const double d = it->get<double>();
    // An exact match is required, so an action moves by one fixed step in either direction and a
    // delta such as 0.07 is refused.
    if (d == a || d == b) return d;
    return std::nullopt;
  };
  PinPatch patch;
  if (kind == "opacity") {
    const auto d = delta_is(0.05, -0.05);
    if (!d) return std::nullopt;
    // May leave the range, for example 1.0 + 0.05; update_pin cuts it back to 1.0. Rotation and
    // scale below rely on it likewise.
    patch.opacity = pin.opacity + *d;
  } else if (kind == "rotate") {
    const auto d = delta_is(90, -90);
    if (!d) return std::nullopt;
    patch.rotation = pin.rotation + *d;
  } else if (kind == "scale") {
    const auto d = delta_is(0.1, -0.1);
    const auto origin = action.find("origin");
    if (!d || origin == action.end() || !origin->is_object()) return std::nullopt;
    const auto x = origin->find("x");
    const auto y = origin->find("y");
    if (x == origin->end() || y == origin->end() || !x->is_number() || !y->is_number()) return std::nullopt;
    patch.scale = pin.scale + *d;
    patch.transform_origin = PinOrigin{x->get<double>(), y->get<double>()};
  } else if (kind == "flip-x") {
    patch.flip_x = pin.flip_x == -1 ? 1 : -1;
  } else if (kind == "flip-y") {
    patch.flip_y = pin.flip_y == -1 ? 1 : -1;
  } else if (kind == "reset") {
    patch.scale = 1.0;
    patch.opacity = 1.0;
    patch.rotation = 0.0;
    patch.flip_x = 1;
    patch.flip_y = 1;
    // The centre of the current bounds: a 300 by 200 pin gives 150, 100.
    patch.transform_origin =
        PinOrigin{0.5 * static_cast<double>(pin.bounds.width), 0.5 * static_cast<double>(pin.bounds.height)};
  } else {
    return std::nullopt;
  }
  return patch;
}

// Going in, shrinks the pin around its centre and saves its bounds; going out, restores those
// bounds and clears the saved ones.
PinPatch thumbnail_patch(const PinRecord& pin) {
  PinPatch patch;
  const Rect& b = pin.bounds;
  if (!pin.thumbnail) {
    const double longest = static_cast<double>(std::max<std::int64_t>(std::max(b.width, b.height), 1));
    // The longest side becomes 180, and the cap of 1 keeps this factor from enlarging. A 360 by
    // 180 pin gives 0.5, so 180 by 90, moved by 90 and 45 to keep its centre. `longest` is at
    // least 1, so there is no division by zero.
    const double f = std::min(180.0 / longest, 1.0);
    std::int64_t w2 = round_sat(f * static_cast<double>(b.width));
    std::int64_t h2 = round_sat(f * static_cast<double>(b.height));
    // These floors can change the proportions: 1000 by 100 scales to 180 by 18 and ends as 180 by
    // 60. They can also enlarge a tiny pin, whose offset is then negative.
    if (w2 <= 80) w2 = 80;
    if (h2 <= 60) h2 = 60;
    patch.bounds = Rect{sat_add(b.x, sat_sub(b.width, w2) / 2), sat_add(b.y, sat_sub(b.height, h2) / 2), w2, h2};
    patch.thumbnail_original_bounds = std::optional<Rect>(b);
    patch.thumbnail = true;
  } else {
    patch.bounds = pin.thumbnail_original_bounds.value_or(b);
    // The outer optional is set and holds none, which makes update_pin clear the saved bounds;
    // leaving it unset would keep them.
    patch.thumbnail_original_bounds = std::optional<Rect>();
    patch.thumbnail = false;
  }
  return patch;
}

}  // namespace varnel
