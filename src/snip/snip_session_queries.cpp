// The questions other subsystems ask of the session record and the flags they set on it, each under the snip lock
// briefly.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/answer_json.h"
#include "src/image/pixel_convert.h"
#include "src/snip/frozen_json.h"
#include "src/snip/snip_choices.h"
#include "src/snip/snip_services.h"
#include "src/snip/snip_session_common.h"
#include "src/snip/snip_state.h"

namespace varnel {

void snip_apply_history_size(const SnipStateHolder& holder, std::int64_t limit) {
  // Declared outside the lock's block so that the entries trim_history takes out outlive it: they
  // are let go at the clear below, with the mutex free again.
  std::vector<std::shared_ptr<HistoryImage>> dropped;
  {
    const std::lock_guard lock(holder.state->mutex);
    dropped = trim_history(*holder.state, limit);
  }
  dropped.clear();
}

bool snip_session_active(const SnipStateHolder& holder) {
  const std::lock_guard lock(holder.state->mutex);
  return holder.state->active;
}

void set_snip_scroll_flag(const SnipStateHolder& holder, bool value) {
  const std::lock_guard lock(holder.state->mutex);
  holder.state->scroll_active = value;
}

void clear_snip_dialog_flag(const SnipStateHolder& holder) {
  const std::lock_guard lock(holder.state->mutex);
  holder.state->dialog_open = false;
}

// Tests and sets under one hold of the lock, so of two callers at once only one gets true. Further
// calls get false until dialog_open is lowered again, as clear_snip_dialog_flag does.
bool snip_try_begin_save(const SnipStateHolder& holder) {
  const std::lock_guard lock(holder.state->mutex);
  // A copy under way ends the session itself: a save beside it would act a second time.
  if (!holder.state->active || holder.state->dialog_open || holder.state->copy_in_progress) return false;
  holder.state->dialog_open = true;
  return true;
}

std::optional<std::vector<std::string>> snip_active_overlay_labels(const SnipStateHolder& holder) {
  const std::lock_guard lock(holder.state->mutex);
  // None means no session is active; an empty list means one is, with no overlay labels recorded.
  if (!holder.state->active) return std::nullopt;
  return holder.state->overlay_labels;
}

std::optional<FrozenScreen> snip_get_frozen(const SnipStateHolder& holder, std::int64_t display_id) {
  const std::lock_guard lock(holder.state->mutex);
  for (const FrozenScreen& screen : holder.state->displays) {
    // The copy shares its image and pixel buffers with the record through shared pointers, so they
    // stay alive for the caller even if `displays` is cleared once the lock is released.
    if (screen.display_id == display_id) return screen;
  }
  return std::nullopt;
}

std::string snip_get_frozen_text(const SnipStateHolder& holder, std::int64_t display_id) {
  std::optional<FrozenScreen> screen = snip_get_frozen(holder, display_id);
  if (!screen) return "null";
  // The image is a base64 data URL (nothing to escape): it goes into the text once, after the rest is written.
  // Written here when nobody asked for it before.
  const std::shared_ptr<FrozenPng> png = std::move(screen->png);
  // The splice below looks for an empty pngDataUrl in the JSON, so the image must be out of the
  // record before it is written.
  screen->png.reset();
  const std::shared_ptr<const std::string> image = png ? png->data_url() : nullptr;
  Result<std::string> text = answer_text(frozen_screen_json(*screen));
  if (!text) return "null";
  constexpr std::string_view kEmpty = "\"pngDataUrl\":\"\"";
  const std::size_t at = text->find(kEmpty);
  if (image && at != std::string::npos) {
    std::string out;
    out.reserve(text->size() + image->size());
    // kEmpty is 15 characters long, so with `at` at 100 the first append copies 114 characters,
    // opening quote included; the image follows, and the last append resumes at the closing quote.
    out.append(*text, 0, at + kEmpty.size() - 1);
    out.append(*image);
    out.append(*text, at + kEmpty.size() - 1);
    return out;
  }
  return std::move(*text);
}

std::optional<FrozenPixels> snip_get_frozen_pixels(const SnipStateHolder& holder, std::int64_t display_id) {
  std::optional<FrozenScreen> screen = snip_get_frozen(holder, display_id);
  if (!screen || !screen->pixels || screen->physical_width <= 0 || screen->physical_height <= 0) return std::nullopt;
  const auto width = static_cast<std::size_t>(screen->physical_width);
  const auto height = static_cast<std::size_t>(screen->physical_height);
  // Four bytes a pixel: 1920 x 1080 needs 8,294,400 bytes. A shorter buffer answers none, so width
  // and height never promise more than the buffer holds.
  if (screen->pixels->size() < width * height * 4) return std::nullopt;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels = std::move(screen->pixels);
  std::shared_ptr<FrozenRgba> rgba = std::move(screen->rgba);
  screen->png.reset();
  return FrozenPixels{frozen_screen_json(*screen), std::move(pixels), width, height, std::move(rgba)};
}

std::optional<RgbaImage> snip_frozen_region(const SnipStateHolder& holder, const Rect& region) {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  Rect bounds;
  std::int64_t row_pixels = 0;
  {
    const std::lock_guard lock(holder.state->mutex);
    for (const FrozenScreen& screen : holder.state->displays) {
      const Rect& b = screen.bounds;
      // The region must lie wholly on one display, measured in image pixels from its origin; one
      // that straddles two side-by-side displays matches neither and ends as none.
      if (region.x >= b.x && region.y >= b.y && region.x + region.width <= b.x + screen.physical_width &&
          region.y + region.height <= b.y + screen.physical_height) {
        // Sharing the buffer lets the conversion below run without the lock, even if the session
        // drops its displays meanwhile.
        pixels = screen.pixels;
        bounds = b;
        row_pixels = screen.physical_width;
        break;
      }
    }
  }
  if (!pixels || region.width < 1 || region.height < 1) return std::nullopt;
  const auto width = static_cast<std::size_t>(region.width);
  const auto height = static_cast<std::size_t>(region.height);
  const auto stride = static_cast<std::size_t>(row_pixels) * 4;
  // For a display 1920 pixels wide at x 1920, y 0, a 100 x 50 region at 2000, 10 gives left 80 * 4
  // = 320 bytes, top 10 and stride 7680. The buffer must then hold at least (10 + 50) * 7680 =
  // 460,800 bytes.
  const std::size_t left = static_cast<std::size_t>(region.x - bounds.x) * 4;
  const std::size_t top = static_cast<std::size_t>(region.y - bounds.y);
  if ((top + height) * stride > pixels->size()) return std::nullopt;
  RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                  std::vector<std::uint8_t>(width * height * 4)};
  bgrx_to_rgba(PixelView{pixels->data() + top * stride + left, static_cast<int>(width), static_cast<int>(height),
                         stride, PixelLayout::Bgrx},
               image.pixels.data(), width * 4);
  return image;
}

std::optional<std::pair<Rect, std::uint64_t>> snip_last_capture(const SnipStateHolder& holder) {
  const std::lock_guard lock(holder.state->mutex);
  return holder.state->last_capture;
}

void snip_note_overlay_ready(const SnipStateHolder& holder, const std::string& label) {
  const std::lock_guard lock(holder.state->mutex);
  SnipState& s = *holder.state;
  if (!s.active) return;
  // A page that was loaded anew may report again; its label is still listed once.
  if (std::find(s.ready_overlays.begin(), s.ready_overlays.end(), label) == s.ready_overlays.end()) {
    s.ready_overlays.push_back(label);
  }
}

void snip_renderer_heartbeat(const SnipStateHolder& holder) {
  if (!snip_choices().renderer_signs_heard) return;
  const std::lock_guard lock(holder.state->mutex);
  if (holder.state->active) holder.state->last_heartbeat = SnipClock::now();
}

void snip_hud_heartbeat(const SnipStateHolder& holder) {
  if (!snip_choices().renderer_signs_heard) return;
  const std::lock_guard lock(holder.state->mutex);
  SnipState& s = *holder.state;
  // Before any overlay is ready, this heartbeat counts only during a scroll. Otherwise it would
  // keep the stamp fresh while no overlay page had started, and pages_to_reload, which waits for
  // half the threshold to pass, would not pick those pages.
  if (s.active && (s.scroll_active || !s.ready_overlays.empty())) s.last_heartbeat = SnipClock::now();
}
}  // namespace varnel
