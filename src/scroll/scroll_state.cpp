/*
 * Keeps the shared record of one scrolling capture consistent from its start to its delivery,
 * failure or reset. A start clears the record and sets the phase to capturing; a stop or a
 * finished run turns the session's stitched pixels into an image, or into an error when they don't
 * fill the stated size. Functions that take a ScrollState lock its mutex themselves, while those
 * that take a ScrollRecord rely on the caller's lock, so calling the former from the latter would
 * deadlock. Name tables, a generated frame source and the clipping of a request to its display
 * complete it.
 */
#include "src/scroll/scroll_state.h"

#include <algorithm>

#include "kit/logging.h"
#include "src/base/port_cell.h"
#include "src/capture/display_geometry.h"

namespace varnel {
namespace {

constexpr const char* kTarget = "varnel_app_lib::scroll";

}  // namespace

const char* scroll_reason_name(std::size_t index) {
  static constexpr const char* kNames[] = {"bottom",     "cancelled",     "gap",          "max-length",
                                           "max-frames", "source-failed", "scroll-failed"};
  // An index past the table reads as "bottom" instead of running off its end. Indices 2 to 6 match
  // the ScrollStepKind values of the same meaning; 0 and 1 do not.
  return index < std::size(kNames) ? kNames[index] : "bottom";
}

const char* scroll_phase_name(ScrollPhase phase) {
  switch (phase) {
    case ScrollPhase::Idle:
      return "idle";
    case ScrollPhase::Capturing:
      return "capturing";
    case ScrollPhase::Done:
      return "done";
    case ScrollPhase::Cancelled:
      return "cancelled";
    case ScrollPhase::Error:
      return "error";
  }
  return "idle";
}

const char* scroll_step_json_name(ScrollStepKind kind) {
  static constexpr const char* kNames[] = {"progress",   "no_progress",   "gap",          "max_length",
                                           "max_frames", "source_failed", "scroll_failed"};
  // The kind is the index, with no bound check, so the table must keep the order of the enum and
  // grow with it.
  return kNames[static_cast<int>(kind)];
}

const char* scroll_step_variant_name(ScrollStepKind kind) {
  static constexpr const char* kNames[] = {"Progress",  "NoProgress",   "Gap",         "MaxLength",
                                           "MaxFrames", "SourceFailed", "ScrollFailed"};
  return kNames[static_cast<int>(kind)];
}

SyntheticSource::SyntheticSource() {
  m_image.width = kWidth;
  m_image.height = kHeight;
  m_image.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* px = m_image.pixels.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      // No two rows are alike, so a row's place can be told from its pixels. Red repeats every 256
      // rows, green tells those apart until 1024 rows on, and there blue is shifted by 128.
      px[0] = static_cast<std::uint8_t>(y % 256);
      px[1] = static_cast<std::uint8_t>((y / 4) % 256);
      px[2] = static_cast<std::uint8_t>((x + y / 8) % 256);
      px[3] = 255;
    }
  }
}

void SyntheticSource::advance() {
  const std::lock_guard lock(m_mutex);
  // The offset stops at 1280: 21 steps reach 1260, the 22nd is cut to 1280, and from then on every
  // grab returns the same frame, as at the end of a page.
  m_offset = std::min(kMaxOffset, m_offset + kStep);
}

Result<RgbaImage> SyntheticSource::grab() const {
  std::uint32_t offset = 0;
  {
    const std::lock_guard lock(m_mutex);
    offset = m_offset;
  }
  // Only the offset needs the lock, since the image is not changed after construction. The cap
  // keeps all 320 rows inside the image: offset 60 copies 409600 bytes from byte 76800, at 1280
  // bytes a row.
  const std::uint32_t start = std::min(offset, kHeight - kViewport);
  if (m_image.pixels.size() < static_cast<std::size_t>(kWidth) * kHeight * 4) return fail("synthetic image empty");
  RgbaImage frame;
  frame.width = kWidth;
  frame.height = kViewport;
  const std::size_t row = 4ULL * kWidth;
  const auto begin = m_image.pixels.begin() + static_cast<std::ptrdiff_t>(row * start);
  frame.pixels.assign(begin, begin + static_cast<std::ptrdiff_t>(row * kViewport));
  return frame;
}

void fail_scroll(ScrollState& state, const std::string& code) {
  const std::lock_guard lock(state.mutex);
  state.record.phase = ScrollPhase::Error;
  state.record.error = code;
  state.record.image.reset();
}

ScrollStatusView scroll_snapshot(ScrollState& state) {
  const std::lock_guard lock(state.mutex);
  const ScrollRecord& r = state.record;
  ScrollStatusView view;
  view.phase = scroll_phase_name(r.phase);
  view.frames = r.frames;
  view.width = r.width;
  view.height = r.height;
  // The session may be out of the record while it is worked on, so a null pointer alone doesn't
  // mean there is none.
  view.ready = r.session != nullptr || r.busy;
  if (r.last_step) {
    view.last_step =
        ScrollLastStep{scroll_step_json_name(r.last_step->kind), static_cast<std::int64_t>(r.last_step->dy),
                       r.last_step->frames, r.last_step->height};
  }
  view.reason = r.reason;
  view.error = r.error;
  return view;
}

ScrollResult take_scroll_result(ScrollSession session, std::size_t reason) {
  ScrollResult result;
  result.width = session.stitcher.width();
  result.frames = session.stitcher.frames();
  result.pixels = session.stitcher.take_stitched();
  // The height comes from the bytes really handed over: width 320 and 512000 bytes give 512000 /
  // 1280 = 400 rows. Zero width is caught first, as it would divide by zero.
  result.height = result.width == 0 ? 0 : result.pixels.size() / (4 * result.width);
  result.reason = reason;
  return result;
}

void deliver_scroll_result(ScrollRecord& record, ScrollResult result) {
  record.width = result.width;
  record.height = result.height;
  record.frames = result.frames;
  record.reason = scroll_reason_name(result.reason);
  record.thumbnail.reset();
  record.preview.reset();
  if (result.width > 0 && result.height > 0 && result.pixels.size() >= result.width * result.height * 4) {
    // The thumbnail reads the pixels, so it must be made before they are moved into the image
    // below.
    record.thumbnail = thumbnail_data_url(
        scale_thumbnail(result.pixels.data(), static_cast<std::uint32_t>(result.width), result.height));
    auto image = std::make_shared<RgbaImage>();
    image->width = static_cast<std::uint32_t>(result.width);
    image->height = static_cast<std::uint32_t>(result.height);
    image->pixels = std::move(result.pixels);
    record.image = std::move(image);
    record.phase = ScrollPhase::Done;
  } else {
    record.image.reset();
    record.phase = ScrollPhase::Error;
    record.error = "invalid-frame";
  }
}

void set_step_preview(ScrollRecord& record, const Stitcher& stitcher) {
  record.thumbnail.reset();
  record.preview.reset();
  if (stitcher.width() > 0 && stitcher.height() > 0) {
    // Shared and const, so scroll_thumbnail can go on reading these rows without the lock while a
    // later step replaces them here.
    record.preview = std::make_shared<const PreviewRows>(stitcher.preview_rows());
  }
}

std::optional<std::string> scroll_thumbnail(ScrollState& state) {
  std::shared_ptr<const PreviewRows> preview;
  {
    const std::lock_guard lock(state.mutex);
    if (state.record.thumbnail || !state.record.preview) return state.record.thumbnail;
    preview = state.record.preview;
  }
  // The local pointer keeps the rows alive while the lock is free. If encoding fails the preview
  // stays in the record, and the next call tries again.
  std::optional<std::string> url = preview_rows_data_url(*preview);
  const std::lock_guard lock(state.mutex);
  ScrollRecord& r = state.record;
  // Kept only while it is still the record's preview: a step or a reset meanwhile made it stale.
  if (url && r.preview == preview) {
    r.thumbnail = url;
    r.preview.reset();
  }
  return url;
}

namespace {

// Caller holds the lock.
bool deliver_stop_locked(ScrollRecord& r) {
  if (r.phase != ScrollPhase::Capturing || !r.session) return false;
  // Moving the session out makes delivery happen once: a second stop finds neither a session nor
  // the capturing phase.
  std::unique_ptr<ScrollSession> session = std::move(r.session);
  deliver_scroll_result(r, take_scroll_result(std::move(*session), 0));
  r.last_step.reset();
  VARNEL_INFO(kTarget, "scroll session: manual stop delivered", kit::field("height", r.height),
              kit::field("frames", r.frames));
  return true;
}

}  // namespace

bool deliver_on_stop(ScrollState& state) {
  const std::lock_guard lock(state.mutex);
  return deliver_stop_locked(state.record);
}

bool request_stop(ScrollState& state) {
  const std::lock_guard lock(state.mutex);
  ScrollRecord& r = state.record;
  if (r.phase != ScrollPhase::Capturing) return false;
  // Set under the lock: the engine, holding the session for a step or its first frame, reads the flag as soon as
  // it puts the session back, so the stop is delivered then.
  state.stop_requested = true;
  // The phase was checked under this same lock, so false here can only mean that the session is
  // not in the record.
  if (!deliver_stop_locked(r)) VARNEL_INFO(kTarget, "scroll stop: engine at work, it delivers the stop next");
  return true;
}

bool reset_for_start(ScrollState& state, const Rect& rect, std::uint64_t display_id, const ScrollRegion& region,
                     bool synthetic) {
  const std::lock_guard lock(state.mutex);
  ScrollRecord& r = state.record;
  // Checked before anything is touched, so a refused start doesn't wipe a stop or cancel still
  // pending for the running capture.
  if (r.phase == ScrollPhase::Capturing) return false;
  state.stop_requested = false;
  state.cancel_requested = false;
  r.phase = ScrollPhase::Capturing;
  r.frames = 0;
  // A negative width would turn into a huge unsigned number, so it is held at 0.
  r.width = static_cast<std::uint64_t>(std::max<std::int64_t>(region.width, 0));
  r.height = 0;
  r.request_rect = rect;
  r.display_id = display_id;
  r.image.reset();
  r.reason.reset();
  r.error.reset();
  r.thumbnail.reset();
  r.preview.reset();
  r.last_step.reset();
  r.session.reset();
  r.region = region;
  r.synthetic = synthetic;
  r.copying = false;
  return true;
}

void reset_for_session_end(ScrollState& state) {
  // The flags are atomic and set before the lock is taken, so they can be seen even while another
  // thread holds it.
  state.cancel_requested = true;
  state.stop_requested = true;
  const std::lock_guard lock(state.mutex);
  ScrollRecord& r = state.record;
  r.phase = ScrollPhase::Idle;
  r.image.reset();
  r.session.reset();
  r.thumbnail.reset();
  r.preview.reset();
  r.last_step.reset();
  r.copying = false;
}

std::optional<ScrollRegion> clip_region(const Rect& rect, std::int64_t display_x, std::int64_t display_y,
                                        std::int64_t display_width, std::int64_t display_height) {
  // The rect is relative to the display, and the display's origin is added only at the end. With x
  // -20 and width 100 on a display at 1920, left is 0 and right 80, giving a region at 1920 that
  // is 80 wide. A negative size counts as 0 and so yields none.
  const std::int64_t left = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t top = std::max<std::int64_t>(rect.y, 0);
  // The region comes from a page: its sums are held at the 64-bit limits, never wrapped.
  const std::int64_t right = std::min(saturating_add(rect.x, std::max<std::int64_t>(rect.width, 0)), display_width);
  const std::int64_t bottom = std::min(saturating_add(rect.y, std::max<std::int64_t>(rect.height, 0)), display_height);
  if (right <= left || bottom <= top) return std::nullopt;
  return ScrollRegion{saturating_add(display_x, left), saturating_add(display_y, top), right - left, bottom - top};
}

namespace {

PortCell<std::shared_ptr<ScrollState>>& installed() {
  // Built on the first call, which C++ makes safe across threads, so it doesn't depend on the
  // order in which globals are initialised.
  static PortCell<std::shared_ptr<ScrollState>> state;
  return state;
}

}  // namespace

void install_scroll_state(std::shared_ptr<ScrollState> state) { installed().set(std::move(state)); }

std::shared_ptr<ScrollState> installed_scroll_state() { return installed().get(); }

}  // namespace varnel
