#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "src/image/output.h"
#include "src/base/page_records.h"
#include "src/scroll/gate.h"
#include "src/scroll/scroll_services.h"
#include "src/scroll/stitcher.h"

// The one scrolling-capture record of the process, its vocabularies and the operations several parts share.
namespace varnel {

enum class ScrollPhase { Idle = 0, Capturing = 1, Done = 2, Cancelled = 3, Error = 4 };

enum class ScrollStepKind {
  Progress = 0,
  NoProgress = 1,
  Gap = 2,
  MaxLength = 3,
  MaxFrames = 4,
  SourceFailed = 5,
  ScrollFailed = 6
};

struct ScrollStep {
  std::uint64_t dy = 0;
  std::uint64_t frames = 0;
  std::uint64_t height = 0;
  ScrollStepKind kind = ScrollStepKind::Progress;
};

// The end reasons by index: "bottom", "cancelled", "gap", "max-length", "max-frames", "source-failed",
// "scroll-failed".
const char* scroll_reason_name(std::size_t index);
const char* scroll_phase_name(ScrollPhase phase);
const char* scroll_step_json_name(ScrollStepKind kind);
const char* scroll_step_variant_name(ScrollStepKind kind);

// The region in global physical pixels.
struct ScrollRegion {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Frames that do not come from the screen: the synthetic image of a scripted capture (ScrollChoices), or a
// scripted document in tests.
// advance() moves the content; grab() returns what is in view. Thread-safe.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual void advance() = 0;
  virtual Result<RgbaImage> grab() const = 0;
};

// The generated test image and its viewport, shared between the grabber and the scroller.
class SyntheticSource final : public FrameSource {
 public:
  static constexpr std::uint32_t kWidth = 320;
  static constexpr std::uint32_t kHeight = 1600;
  static constexpr std::uint32_t kViewport = 320;
  static constexpr std::uint32_t kStep = 60;
  static constexpr std::uint32_t kMaxOffset = kHeight - kViewport;

  SyntheticSource();
  void advance() override;
  Result<RgbaImage> grab() const override;
  const RgbaImage& image() const { return m_image; }

 private:
  RgbaImage m_image;
  mutable std::mutex m_mutex;
  std::uint32_t m_offset = 0;
};

struct LiveSource {
  ScrollRegion region;
};

struct ScrollSession {
  Stitcher stitcher;
  std::variant<LiveSource, std::shared_ptr<FrameSource>> source;
  LostWhy logged_why = LostWhy::None;  // the refusal the log last told of
};

struct ScrollRecord {
  std::optional<Rect> request_rect;
  std::uint64_t display_id = 0;
  std::optional<ScrollRegion> region;
  std::unique_ptr<ScrollSession> session;
  bool busy = false;
  bool synthetic = false;
  ScrollPhase phase = ScrollPhase::Idle;
  std::uint64_t frames = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::optional<ScrollStep> last_step;
  std::optional<std::string> reason;
  std::optional<std::string> thumbnail;
  // What the preview of the image after the last placed step reads, scaled and encoded only when the panel asks
  // for it (then kept in `thumbnail`): made at every step they cost the engine a third of a step. None once encoded.
  std::shared_ptr<const PreviewRows> preview;
  std::shared_ptr<const RgbaImage> image;
  std::optional<std::string> error;
  bool copying = false;  // a copy of the delivered image is on its way to the clipboard
};

class ScrollState {
 public:
  std::mutex mutex;  // the scroll lock; guards `record`
  ScrollRecord record;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> cancel_requested{false};
  // Opened once the frozen overlays are hidden (or there are none); the engine waits for it before its first
  // frame.
  Gate overlays_hidden;
};

// What the engine hands to a delivery.
struct ScrollResult {
  std::vector<std::uint8_t> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t frames = 0;
  std::size_t reason = 0;
};

// phase error, error = code, image dropped. Takes the lock.
void fail_scroll(ScrollState& state, const std::string& code);
// The status view. Takes the lock.
ScrollStatusView scroll_snapshot(ScrollState& state);
ScrollResult take_scroll_result(ScrollSession session, std::size_t reason);
// Caller holds the lock.
void deliver_scroll_result(ScrollRecord& record, ScrollResult result);
// Takes what the preview of the stitcher's image after a placed step reads (the thumbnail, made when asked for).
// Caller holds the lock.
void set_step_preview(ScrollRecord& record, const Stitcher& stitcher);
// The thumbnail's PNG data URL: the one held, else the step's preview, encoded outside the lock and kept; none when
// there is neither or encoding fails. Takes the lock.
std::optional<std::string> scroll_thumbnail(ScrollState& state);
// Delivers the session in the record with reason "bottom" when capturing and not out for a step. Takes the lock.
bool deliver_on_stop(ScrollState& state);
// The user's stop: delivered at once when the session is in the record, else by the engine as soon as it puts the
// session back (out for a step, or before its first frame). True while capturing, false when nothing is (not yet
// started, already delivered, cancelled or failed). Takes the lock.
bool request_stop(ScrollState& state);
// Start reset; false (nothing changed) when a capture is running. Takes the lock.
bool reset_for_start(ScrollState& state, const Rect& rect, std::uint64_t display_id, const ScrollRegion& region,
                     bool synthetic);
// The reset at the end of a snip session (sets both flags). Takes the lock.
void reset_for_session_end(ScrollState& state);

// The process's scrolling-capture record, held by the scrolling capture itself: installed by the application at
// start-up (and by tests); none before, which every page command answers as an idle capture. Any thread.
void install_scroll_state(std::shared_ptr<ScrollState> state);
std::shared_ptr<ScrollState> installed_scroll_state();

// The region of a request on its display, clipped to the display; none when nothing of it lies on the display.
std::optional<ScrollRegion> clip_region(const Rect& rect, std::int64_t display_x, std::int64_t display_y,
                                        std::int64_t display_width, std::int64_t display_height);

}  // namespace varnel
