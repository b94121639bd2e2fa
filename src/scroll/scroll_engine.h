#pragma once

#include <memory>
#include <optional>

#include "src/scroll/scroll_state.h"

// The "scroll-capture" thread: first frame, then steps until a stop, a cancel, a limit or an idle spell.
namespace varnel {

// The limits and settle time of a capture (settle 0 in test mode).
StitchConfig scroll_stitch_config();

// One engine step on the record's session; none when the capture was aborted or there was nothing to step.
// `moved`, when given, tells whether the frame was placed anywhere (appended, or found within the kept rows).
std::optional<ScrollStepKind> scroll_step(ScrollState& state, bool* moved = nullptr);

// The thread body. A live capture starts from `frozen`, the region as the screen showed it when the session froze
// it, when there is one: the document's own pixels, which a grab at the start may not show yet.
void run_scroll_engine(std::shared_ptr<ScrollState> state, std::optional<RgbaImage> frozen = std::nullopt);

}  // namespace varnel
