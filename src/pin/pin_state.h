#pragma once
// The pin store and its records: plain data and pure operations, no windows. Every function that takes a
// `PinMap` or `PinState&` expects the caller to hold `PinState::mutex`.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/base/page_records.h"
#include "src/pin/pin_order.h"

namespace varnel {

class PrivateFile;

struct PinOrigin {
  double x = 0;
  double y = 0;
  bool operator==(const PinOrigin&) const = default;
};

// One pin. The image is shared between copies (it is never changed in place, only replaced), so copying a
// record for a snapshot does not copy megabytes of data URL.
struct PinRecord {
  std::string id;
  std::shared_ptr<const std::string> data_url = std::make_shared<const std::string>();
  // A closed pin's image moved out of memory (closed_pin_images.h); data_url is then empty.
  std::shared_ptr<const PrivateFile> image_file;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::string> text;
  std::string language;
  Rect bounds;
  std::int64_t z_index = 0;
  double scale = 1.0;
  double opacity = 1.0;
  double rotation = 0.0;
  std::int32_t flip_x = 1;
  std::int32_t flip_y = 1;
  PinOrigin transform_origin;
  bool thumbnail = false;
  std::optional<Rect> thumbnail_original_bounds;
  bool click_through = false;
  // Grows whenever the image is replaced; the host page keeps the last image it got per pin and version.
  std::uint64_t image_version = 1;
};

using PinMap = std::map<std::string, PinRecord>;

// Three states of thumbnailOriginalBounds in a patch.
struct KeepBounds {};
struct ClearBounds {};
struct PinPatch {
  std::optional<Rect> bounds;
  std::optional<double> scale;
  std::optional<double> opacity;
  std::optional<double> rotation;
  std::optional<PinOrigin> transform_origin;
  std::optional<std::optional<Rect>> thumbnail_original_bounds;  // none: keep; holds none: clear
  std::optional<std::int32_t> flip_x;
  std::optional<std::int32_t> flip_y;
  std::optional<bool> thumbnail;
  std::optional<bool> click_through;
};

class PinState {
 public:
  std::mutex mutex;
  std::vector<PinRecord> closed;  // newest first
  std::optional<std::string> host_label;
  std::optional<std::string> hovered;
  PinMap pins;
  std::int64_t next_z = 1;
  std::uint64_t next_id = 0;
  bool hidden = false;
  bool mouse_ignored = false;
  // The identity of the live host window (its generation): a destroyed event of an older one is ignored.
  std::optional<std::uint64_t> host_window_id;
  // The rectangle the host window was built with; stands in for its geometry while the window cannot answer
  // yet (before the window manager has mapped it).
  std::optional<Rect> host_rect;
  // The page's open menus and toolbars (host coordinates): they are part of what the host shows.
  std::vector<Rect> menu_rects;
  // Grows with every snapshot taken, so the page can drop one that arrives after a newer one.
  std::uint64_t revision = 0;
  // The image version of each pin the current host page has received, so a push sends only new images.
  std::map<std::string, std::uint64_t> sent_images;
  // True while a pin cursor watcher thread runs; changed only under `mutex` (see the watcher).
  bool watcher_running = false;
  // The pins asked for and not made yet, in the order they were asked for.
  PinRequestOrder requests;
};

inline constexpr std::int64_t kMinPinSide = 40;
inline constexpr std::int64_t kZCeiling = 1000;

// Saturating 64-bit arithmetic and rounding for numbers that come from pages.
std::int64_t sat_add(std::int64_t a, std::int64_t b);
std::int64_t sat_sub(std::int64_t a, std::int64_t b);
// Nearest integer, halves away from zero; NaN gives 0, values beyond the range saturate.
std::int64_t round_sat(double value);

std::optional<PinRecord> get_pin(const PinMap& pins, const std::string& id);
std::optional<PinRecord> update_pin(PinMap& pins, const std::string& id, const PinPatch& patch);
// The frontmost pin whose raw bounds contain the point (left/top inclusive).
std::optional<PinRecord> pin_at_point(const PinMap& pins, double x, double y);
// The pins in ascending zIndex (stable over the map's order).
std::vector<PinRecord> pins_by_z(const PinMap& pins);
// Raises the pin to the top; renumbers all pins 1..n when the counter passes the ceiling. False: no such pin.
bool activate_pin(PinState& state, const std::string& id);
// Removes the pin; keeps it at the front of `closed` (cut to keep_count) unless destroy or keep_count is 0.
// Answers the removed record, none when there was no such pin.
std::optional<PinRecord> remove_pin(PinState& state, const std::string& id, bool destroy, std::size_t keep_count);

// The record's JSON form for the host page. Its dataUrl key holds the URL the page fetches the image by
// (pin_image_url), not the image; with include_image false it is left out (the page keeps the last one).
nlohmann::ordered_json pin_record_json(const PinRecord& pin, bool include_image = true);

// A snapshot ready to send: pins in ascending zIndex and which of them carry their image.
struct PinSnapshot {
  Rect host_bounds;
  std::vector<PinRecord> pins;
  std::string language;
  std::uint64_t revision = 0;
};
// {"hostBounds", "pins", "language", "revision"}; pins whose id is in `omit_images` go without their dataUrl.
nlohmann::ordered_json pin_snapshot_json(const PinSnapshot& snapshot,
                                         const std::map<std::string, std::uint64_t>* sent_images = nullptr);

// Bounds after a move by page deltas (rounded, saturating), and after a resize from an edge code; none for an
// invalid edge code.
Rect moved_bounds(const Rect& bounds, double dx, double dy);
std::optional<Rect> resized_bounds(const Rect& bounds, const std::string& edge, double dx, double dy);
// Snaps one axis: value v of a side of size s to the candidates (start, length); the result rounded.
struct AxisSpan {
  double start = 0;
  double length = 0;
};
std::int64_t snap_axis(std::int64_t value, std::int64_t size, const std::vector<AxisSpan>& candidates);

// The patch of a transform action (any JSON value); none when the action is refused.
std::optional<PinPatch> transform_patch(const PinRecord& pin, const nlohmann::json& action);
// The patch that toggles the thumbnail state.
PinPatch thumbnail_patch(const PinRecord& pin);

}  // namespace varnel
