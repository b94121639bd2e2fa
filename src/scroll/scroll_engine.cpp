#include "src/scroll/scroll_engine.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "kit/logging.h"
#include "src/base/e2e_report.h"
#include "src/scroll/scroll_choices.h"
#include "src/scroll/scroll_windows.h"
#include "src/capture/capture.h"

namespace varnel {
namespace {

constexpr const char* kTarget = "varnel_app_lib::scroll";
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After a step without progress the engine waits at least this long, also in test mode, so that a still page
// costs no busy loop.
constexpr milliseconds kIdlePause{150};
// With no progress for this long after the page moved at least once, the capture finishes by itself.
constexpr milliseconds kIdleStop{4000};

Result<RgbaImage> grab(ScrollSession& session) {
  if (auto* source = std::get_if<std::shared_ptr<FrameSource>>(&session.source)) return (*source)->grab();
  const ScrollRegion& r = std::get<LiveSource>(session.source).region;
  if (std::optional<RgbaImage> frame = capture_region(r.x, r.y, r.width, r.height)) return std::move(*frame);
  return fail("capture_region failed");
}

void advance(ScrollSession& session) {
  if (auto* source = std::get_if<std::shared_ptr<FrameSource>>(&session.source)) (*source)->advance();
}

// Sleeps in short slices, returning early when a stop or cancel arrives.
void pause(const ScrollState& state, milliseconds total) {
  const auto end = Clock::now() + total;
  while (Clock::now() < end && !state.stop_requested && !state.cancel_requested) {
    std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(20), end - Clock::now()));
  }
}

enum class Attempt { Shift, Nothing, Moved, Lost, Limit, Failed };

struct AttemptResult {
  Attempt kind = Attempt::Nothing;
  std::uint32_t dy = 0;
  LostWhy why = LostWhy::None;
  std::int64_t at = 0;
};

AttemptResult attempt(ScrollSession& session, milliseconds settle) {
  advance(session);
  std::this_thread::sleep_for(settle);
  Result<RgbaImage> frame = grab(session);
  if (!frame) return {Attempt::Failed, 0};
  const PlaceResult placed = session.stitcher.place(std::move(*frame));
  switch (placed.kind) {
    case Placement::Appended:
      return {Attempt::Shift, placed.dy};
    case Placement::Inside:
      return {Attempt::Moved, 0};
    case Placement::Still:
    case Placement::Refused:
      return {Attempt::Nothing, 0};
    case Placement::Lost:
      return {Attempt::Lost, 0, placed.why, placed.at};
    case Placement::Limit:
      return {Attempt::Limit, 0};
  }
  return {Attempt::Nothing, 0};
}

}  // namespace

StitchConfig scroll_stitch_config() {
  StitchConfig config;
  config.settle_ms = scroll_choices().settle_ms;
  return config;
}

std::optional<ScrollStepKind> scroll_step(ScrollState& state, bool* moved) {
  std::unique_ptr<ScrollSession> session;
  {
    const std::lock_guard lock(state.mutex);
    ScrollRecord& r = state.record;
    if (r.phase != ScrollPhase::Capturing || r.busy || !r.session) return std::nullopt;
    session = std::move(r.session);
    r.busy = true;
  }
  const milliseconds settle(session->stitcher.config().settle_ms);
  ScrollStepKind kind = ScrollStepKind::NoProgress;
  std::uint32_t dy = 0;
  LostWhy why = LostWhy::None;
  std::int64_t lost_at = 0;
  if (session->stitcher.frames() >= session->stitcher.config().max_frames) {
    kind = ScrollStepKind::MaxFrames;
  } else {
    AttemptResult first = attempt(*session, settle);
    // A frame that shows no usable shift may have been taken mid-repaint: look once more.
    if (first.kind == Attempt::Nothing || first.kind == Attempt::Lost) first = attempt(*session, settle);
    if (moved != nullptr) *moved = first.kind == Attempt::Moved || first.kind == Attempt::Shift;
    switch (first.kind) {
      case Attempt::Failed:
        kind = ScrollStepKind::SourceFailed;
        break;
      // Back within the kept rows: the capture goes on from there; nothing new yet.
      case Attempt::Moved:
      case Attempt::Nothing:
        kind = ScrollStepKind::NoProgress;
        break;
      // The frame could not be placed. The capture goes on: the next frame that overlaps what is kept is
      // placed, and the user is told to scroll back meanwhile.
      case Attempt::Lost:
        kind = ScrollStepKind::Gap;
        why = first.why;
        lost_at = first.at;
        break;
      case Attempt::Limit:
        kind = ScrollStepKind::MaxLength;
        break;
      case Attempt::Shift:
        dy = first.dy;
        kind = ScrollStepKind::Progress;
        break;
    }
  }

  const std::lock_guard lock(state.mutex);
  ScrollRecord& r = state.record;
  r.busy = false;
  if (r.phase != ScrollPhase::Capturing || state.cancel_requested) return std::nullopt;
  switch (kind) {
    case ScrollStepKind::MaxLength:
    case ScrollStepKind::MaxFrames: {
      deliver_scroll_result(r, take_scroll_result(std::move(*session), static_cast<std::size_t>(kind)));
      VARNEL_INFO(kTarget, "scroll session: terminal step, delivered partial",
                  kit::field("kind", scroll_step_variant_name(kind)));
      r.last_step = ScrollStep{0, r.frames, r.height, kind};
      break;
    }
    case ScrollStepKind::Progress:
      r.width = session->stitcher.width();
      r.height = session->stitcher.height();
      r.frames = session->stitcher.frames();
      set_step_preview(r, session->stitcher);
      r.last_step = ScrollStep{dy, r.frames, r.height, kind};
      r.session = std::move(session);
      VARNEL_INFO(kTarget, "scroll session: frame placed", kit::field("dy", dy), kit::field("frames", r.frames),
                  kit::field("height", r.height));
      break;
    default: {
      // Once per run of frames that lost the capture's place and each time the check that refused them changes,
      // with what the stitcher has learned: a capture that stops growing can be told from the log.
      const bool gap_run = r.last_step && r.last_step->kind == kind;
      if (kind == ScrollStepKind::Gap && (!gap_run || session->logged_why != why)) {
        session->logged_why = why;
        const MatchParams m = session->stitcher.match_params();
        VARNEL_INFO(kTarget, "scroll session: frame not placed", kit::field("kind", scroll_step_variant_name(kind)),
                    kit::field("why", lost_why_name(why)), kit::field("at", lost_at),
                    kit::field("lost", session->stitcher.lost_frames()),
                    kit::field("position", session->stitcher.position()), kit::field("header", m.header),
                    kit::field("footer", m.footer), kit::field("spot_begin", m.spot_begin),
                    kit::field("spot_end", m.spot_end));
      }
      r.last_step = ScrollStep{0, r.frames, r.height, kind};
      r.session = std::move(session);
      break;
    }
  }
  return kind;
}

void run_scroll_engine(std::shared_ptr<ScrollState> state, std::optional<RgbaImage> frozen) {
  // The frames must show the live screen: one taken while the frozen overlay is still up holds its pixels. On a busy
  // machine the shade's page can take longer than usual to load and hide the overlays, so the engine waits on for
  // them (while the session lives) before it starts.
  if (!state->overlays_hidden.wait_for(std::chrono::seconds(3))) {
    VARNEL_WARN(kTarget, "scroll engine: overlays still shown, waiting for them to hide");
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (!state->overlays_hidden.wait_for(milliseconds(100))) {
      if (state->cancel_requested || state->stop_requested) break;
      if (Clock::now() >= give_up) {
        VARNEL_WARN(kTarget, "scroll engine: overlays-hidden wait timeout, capturing anyway");
        break;
      }
    }
  }

  std::optional<std::string> code;
  ScrollRegion region;
  bool synthetic = false;
  {
    const std::lock_guard lock(state->mutex);
    const ScrollRecord& r = state->record;
    if (r.phase != ScrollPhase::Capturing || r.session || r.busy) {
      code = "not-capturing";
    } else if (!r.region) {
      code = "no-region";
    } else {
      region = *r.region;
      synthetic = r.synthetic;
    }
  }
  const StitchConfig config = scroll_stitch_config();
  std::unique_ptr<ScrollSession> session;
  if (!code) {
    if (synthetic) {
      std::shared_ptr<FrameSource> source = std::make_shared<SyntheticSource>();
      if (Result<RgbaImage> frame = source->grab()) {
        session = std::make_unique<ScrollSession>(ScrollSession{Stitcher(std::move(*frame), config), source});
      }
    } else {
      // The frozen region is what the document showed before any of the program's windows came up; a grab now may
      // still hold what a compositing manager behind on a busy machine has not repainted yet (the overlay, its
      // dimmed backdrop, a shadow, black), and a first frame of those would keep them and refuse every later frame.
      // The first grab comes with the first step and is placed against it.
      std::optional<RgbaImage> frame =
          frozen && std::cmp_equal(frozen->width, region.width) && std::cmp_equal(frozen->height, region.height)
              ? std::move(frozen)
              : capture_region(region.x, region.y, region.width, region.height);
      if (frame) {
        session =
            std::make_unique<ScrollSession>(ScrollSession{Stitcher(std::move(*frame), config), LiveSource{region}});
      }
    }
    if (!session) code = "first-frame-failed";
  }
  if (code) {
    if (state->cancel_requested) {
      VARNEL_INFO(kTarget, "scroll engine: aborted during first frame, exit without delivery");
    } else {
      VARNEL_ERROR(kTarget, "scroll start: first frame failed", kit::field("err", *code));
      fail_scroll(*state, *code);
    }
    return;
  }
  {
    const std::lock_guard lock(state->mutex);
    ScrollRecord& r = state->record;
    if (r.phase != ScrollPhase::Capturing || state->cancel_requested) {
      VARNEL_INFO(kTarget, "scroll engine: aborted during first frame, exit without delivery");
      return;
    }
    r.width = session->stitcher.width();
    r.height = session->stitcher.height();
    r.frames = 1;
    set_step_preview(r, session->stitcher);
    r.session = std::move(session);
    VARNEL_INFO(kTarget, "scroll session: first frame ready", kit::field("frames", r.frames),
                kit::field("height", r.height), kit::field("width", r.width));
  }

  bool moved = false;
  auto last_progress = Clock::now();
  while (true) {
    if (state->cancel_requested) {
      VARNEL_INFO(kTarget, "scroll engine: session aborted, exit without delivery");
      break;
    }
    if (state->stop_requested) {
      (void)deliver_on_stop(*state);
      break;
    }
    bool moved_back = false;
    const std::optional<ScrollStepKind> kind = scroll_step(*state, &moved_back);
    if (!kind) break;
    if (*kind == ScrollStepKind::Progress) {
      moved = true;
      last_progress = Clock::now();
      continue;
    }
    if (moved_back) {
      // Scrolled back into what is kept: the user is at work, not done.
      last_progress = Clock::now();
      pause(*state, std::max(kIdlePause, milliseconds(config.settle_ms)));
      continue;
    }
    if (*kind == ScrollStepKind::Gap) {
      // The screen is changing but not placeable yet: not the page's end, so the idle clock restarts.
      last_progress = Clock::now();
      pause(*state, std::max(kIdlePause, milliseconds(config.settle_ms)));
      continue;
    }
    if (*kind == ScrollStepKind::NoProgress) {
      if (moved && Clock::now() - last_progress >= kIdleStop) {
        VARNEL_INFO(kTarget, "scroll engine: no progress for a while, finishing");
        (void)deliver_on_stop(*state);
        break;
      }
      pause(*state, std::max(kIdlePause, milliseconds(config.settle_ms)));
      continue;
    }
    if (*kind == ScrollStepKind::SourceFailed || *kind == ScrollStepKind::ScrollFailed) {
      // The frames so far are delivered; the reason says the screen grab failed (not a normal end).
      const std::lock_guard lock(state->mutex);
      ScrollRecord& r = state->record;
      if (r.phase == ScrollPhase::Capturing && r.session) {
        std::unique_ptr<ScrollSession> s = std::move(r.session);
        deliver_scroll_result(r, take_scroll_result(std::move(*s), 5));
        r.last_step = ScrollStep{0, r.frames, r.height, *kind};
        VARNEL_INFO(kTarget, "scroll session: source failed, delivered partial", kit::field("height", r.height),
                    kit::field("frames", r.frames));
      }
    }
    break;
  }

  if (scroll_choices().scripted) {
    const ScrollStatusView status = scroll_snapshot(*state);
    if (status.phase == "done") {
      e2e_report_append({{"event", "scroll-capture-finished"},
                         {"reason", status.reason ? nlohmann::json(*status.reason) : nlohmann::json(nullptr)},
                         {"width", status.width},
                         {"height", status.height},
                         {"frames", status.frames}});
      if (scroll_copy()) e2e_report_append({{"event", "scroll-copy-finished"}});
    }
  }
}

}  // namespace varnel
