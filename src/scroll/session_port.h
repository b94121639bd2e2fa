#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/result.h"
#include "src/base/page_records.h"
#include "src/image/output.h"

// What the scrolling capture needs of the snip session it runs in, filled in by the application at start-up.
// Until then (and in a process without the application) there is no session: every member answers as if none
// were active. It carries only what is the session's; the capture's own record is the scrolling capture's
// (installed_scroll_state in scroll_state.h).
namespace varnel {

struct SessionPort {
  // Whether a snip session is active.
  std::function<bool()> active;
  // Marks the session as scrolling (its overlays hidden, its dialogs owned by the HUD) or not.
  std::function<void(bool)> set_scrolling;
  // The labels of the session's overlays, in creation order; empty without a session.
  std::function<std::vector<std::string>()> overlay_labels;
  // The frozen screen under `region` (global physical pixels) as RGBA; none when it leaves the display that
  // holds it or only the PNG of it is known.
  std::function<std::optional<RgbaImage>(const Rect& region)> frozen_region;
  // Saves an image as the overlay's save does ("quick" or the dialog). Blocking.
  std::function<SaveOutcome(const SaveImageRequest&, const Image&)> save;
  // Ends the session with a copy of the image of `rect` on that display; fails when it did not reach the
  // clipboard. Any thread but the main thread.
  std::function<Status(const Image& image, const Rect& rect, std::uint64_t display_id)> finish_copy;
  // Ends the session without output. Any thread.
  std::function<void()> cancel;
  // Stamps the session's renderer heartbeat.
  std::function<void()> heartbeat;
};

// Replaces the session port. Any thread.
void set_session_port(SessionPort session);
// The current port; members the application has not filled answer as without a session. Any thread.
SessionPort session_port();

}  // namespace varnel
