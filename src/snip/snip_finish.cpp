// The session's finish: what ends it under the snip lock, the work after the lock, a copy's finish, and the seams
// of the running application.
#include <malloc.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/app.h"
#include "desktop/clipboard.h"
#include "desktop/dialog_owner.h"
#include "desktop/main_thread.h"
#include "desktop/task_pool.h"
#include "desktop/window.h"
#include "kit/logging.h"
#include "kit/thread.h"
#include "src/base/naming.h"
#include "src/base/window_labels.h"
#include "src/capture/capture.h"
#include "src/capture/save_path.h"
#include "src/snip/reveal.h"
#include "src/snip/session_seams.h"
#include "src/snip/snip_ports.h"
#include "src/snip/snip_session_common.h"
#include "src/snip/snip_state.h"

namespace varnel {
namespace {

// What a finish took out of the session under the lock, for the work after it.
struct EndedSession {
  std::vector<std::string> labels;
  std::vector<std::shared_ptr<HistoryImage>> new_history;
  // Trimmed out of the history; their files go after the lock.
  std::vector<std::shared_ptr<HistoryImage>> dropped_history;
};

// Ends the session under the held lock: flags, the scrolling capture, the memories of the kind, the log line; takes
// out what is handled after the lock.
EndedSession end_session_locked(SnipState& s, const SnipFinish& kind, std::int64_t history_limit,
                                const SnipPorts& hooks) {
  EndedSession ended;
  s.active = false;
  s.last_heartbeat.reset();
  s.scroll_active = false;
  s.copy_in_progress = false;
  s.cancel_after_copy = false;
  if (hooks.stop_scroll_for_session_end) hooks.stop_scroll_for_session_end();
  if (const auto* copy = std::get_if<SnipFinishCopy>(&kind)) {
    s.last_regions[copy->display_id] = copy->rect;
    ended.new_history = add_to_history(s, s.displays, history_limit, &ended.dropped_history);
    s.last_capture = std::make_pair(copy->rect, copy->display_id);
    VARNEL_INFO(kSnipTarget, "snip finish", kit::field("kind", "copy"), kit::field("display_id", copy->display_id));
  } else if (const auto* saved = std::get_if<SnipFinishSaved>(&kind)) {
    s.last_regions[saved->display_id] = saved->rect;
    ended.new_history = add_to_history(s, s.displays, history_limit, &ended.dropped_history);
    VARNEL_INFO(kSnipTarget, "snip finish", kit::field("kind", "save"), kit::field("display_id", saved->display_id));
  } else {
    VARNEL_INFO(kSnipTarget, "snip finish", kit::field("kind", "cancel"));
  }
  ended.labels = std::move(s.overlay_labels);
  s.overlay_labels.clear();
  s.displays.clear();
  return ended;
}

// The work after the lock: the windows, then history images to PNG bytes and the heap handed back.
void after_session(EndedSession ended, const SessionSeams& seams) {
  for (const std::string& label : ended.labels) seams.destroy_window(label);
  seams.destroy_window(kScrollHudLabel);
  seams.destroy_window(kScrollShadeLabel);
  // Every session ends here, with or without history. What the session freed (its frames, their data URLs, the
  // pages' messages, the windows' buffers) leaves holes the heap keeps for a next session that may not come for
  // hours; the trim gives their pages back. After the windows, so their memory is among it.
  seams.run_later([images = std::move(ended.new_history), dropped = std::move(ended.dropped_history)]() mutable {
    dropped.clear();
    for (const auto& image : images) image->store();
    malloc_trim(0);
  });
  if (seams.release_when_idle) seams.release_when_idle();
}

// A copy's mark on the session. Whatever way the copy leaves (a failure, an exception) without having ended the
// session, the mark goes, and a cancel that waited for the copy is carried out; otherwise every later copy would
// be refused and every cancel deferred for ever.
class CopyMark {
 public:
  CopyMark(SnipState& state, const SessionSeams& seams) : m_state(state), m_seams(seams) {}
  CopyMark(const CopyMark&) = delete;
  CopyMark& operator=(const CopyMark&) = delete;
  ~CopyMark() {
    if (m_settled) return;
    EndedSession ended;
    bool ended_here = false;
    {
      const std::lock_guard lock(m_state.mutex);
      m_state.copy_in_progress = false;
      if (m_state.active && m_state.cancel_after_copy) {
        ended = end_session_locked(m_state, SnipFinishCancel{}, 0, snip_ports());
        ended_here = true;
      }
      m_state.cancel_after_copy = false;
    }
    if (!ended_here) return;
    try {
      after_session(std::move(ended), m_seams);
    } catch (const std::exception& e) {
      VARNEL_ERROR(kSnipTarget, "snip finish: window clean-up failed", kit::field("err", e.what()));
    }
  }
  // The copy ended the session: the finish cleared the mark.
  void settled() { m_settled = true; }

 private:
  SnipState& m_state;
  const SessionSeams& m_seams;
  bool m_settled = false;
};

// Raised once: by raise(), or when its last holder lets go without raising (a clipboard that never made the PNG,
// a queue that dropped the callback), so nobody waits for it in vain.
class OnceSignal {
 public:
  OnceSignal() : m_done(m_promise.get_future().share()) {}
  OnceSignal(const OnceSignal&) = delete;
  OnceSignal& operator=(const OnceSignal&) = delete;
  ~OnceSignal() { raise(); }
  void raise() {
    std::call_once(m_once, [this] { m_promise.set_value(); });
  }
  std::shared_future<void> done() const { return m_done; }

 private:
  std::promise<void> m_promise;
  std::once_flag m_once;
  std::shared_future<void> m_done;
};

// What the clipboard does with a copy's PNG before it serves it when uploads are on: the upload is those very
// bytes (no second encoding), and it is in the outbox before a paste or the copy's answer can tell the user the
// copy is done, so a copy seen done survives the program's end. `stored` is raised once that is settled.
BeforeServingPng store_before_serving(std::shared_ptr<OnceSignal> stored, std::string name, const SessionSeams& seams) {
  return [stored = std::move(stored), name = std::move(name), enqueue = seams.enqueue_upload,
          limit = seams.upload_store_limit](std::string_view png) {
    if (!png.empty() && enqueue) {
      auto in_outbox = std::make_shared<OnceSignal>();
      const std::shared_future<void> done = in_outbox->done();
      // The queue holds the only other reference: should it drop the callback uncalled, the wait ends too.
      enqueue(name, std::vector<std::uint8_t>(png.begin(), png.end()), [in_outbox]() { in_outbox->raise(); });
      in_outbox.reset();
      if (done.wait_for(limit) != std::future_status::ready) {
        VARNEL_WARN(kSnipTarget, "copy upload not stored in time; the copy goes on",
                    kit::field("limit_ms", static_cast<std::int64_t>(limit.count())));
      }
    }
    stored->raise();
  };
}

Status finish_copy(const SnipStateHolder& holder, SnipFinishCopy copy, const SessionSeams& seams) {
  SnipState& s = *holder.state;
  {
    const std::lock_guard lock(s.mutex);
    if (!s.active) return ok();
    // Only the first finish acts: a copy does not run beside a save that may end the session under it.
    if (s.copy_in_progress) return fail("a copy of this capture is already in progress");
    if (s.dialog_open) return fail("a save of this capture is in progress");
    s.copy_in_progress = true;
  }
  CopyMark mark(s, seams);
  const Settings settings = seams.settings();
  const SnipPorts hooks = snip_ports();

  // Decoding and the clipboard write run outside the lock; the session stays open when either fails, so the
  // user's selection is not lost.
  std::optional<std::string> failure;
  // The upload, when on, is the clipboard's own PNG, stored before it is served (see store_before_serving).
  CopyImage action;
  std::shared_future<void> upload_stored;
  if (settings.sync.enabled && copy.image && !copy.image->empty()) {
    auto stored = std::make_shared<OnceSignal>();
    upload_stored = stored->done();
    action.before_serving = store_before_serving(
        std::move(stored), default_save_name(settings.output.naming_template, local_timestamp()), seams);
  }
  // The image goes to the clipboard as it is (its PNG encoded there, off this thread, unless it came as one).
  if (!copy.image) {
    VARNEL_ERROR(kSnipTarget, "decode png data url failed", kit::field("err", copy.image.error()));
    failure = copy.image.error();
  } else if (copy.image->empty()) {
    VARNEL_ERROR(kSnipTarget, "clipboard image write produced empty image");
    failure = "empty image";
  } else if (Result<OutputDone> written = seams.image_output(*copy.image, OutputAction{std::move(action)}); !written) {
    VARNEL_ERROR(kSnipTarget, "clipboard image write failed", kit::field("err", written.error()));
    failure = written.error();
  }
  if (failure) return fail(*failure);  // the mark lets go and carries out a waiting cancel
  // The copy is answered, and the session ends, once its upload is in the outbox. The PNG is being made off this
  // thread; a paste cannot be served before that anyway.
  if (upload_stored.valid() && upload_stored.wait_for(seams.upload_store_limit) != std::future_status::ready) {
    VARNEL_WARN(kSnipTarget, "copy finished before its upload was stored");
  }

  EndedSession ended;
  bool ended_here = false;
  {
    const std::lock_guard lock(s.mutex);
    if (s.active) {
      ended = end_session_locked(s, copy, settings.behavior.history_count, hooks);
      ended_here = true;
    }
  }
  if (!ended_here) return fail("the capture ended while it was being copied");
  mark.settled();
  after_session(std::move(ended), seams);
  return ok();
}

}  // namespace

SessionSeams application_session_seams() {
  SessionSeams seams;
  seams.settings = [] { return snip_current_settings(); };
  seams.image_output = deliver_image;
  seams.enqueue_upload = store_upload_through_port;
  // After a copy's PNG is made: the history's PNGs and the heap trim would otherwise take the cores (and the
  // allocator's locks) from the encoding that the first paste waits for.
  seams.run_later = [](std::function<void()> work) {
    desktop::spawn_blocking([work = std::move(work)] {
      desktop::wait_for_clipboard_encoding();
      work();
    });
  };
  seams.release_when_idle = [] {
    // The grabber's frame buffer (33 MB at 4K) spares the next capture faulting in fresh pages; a retry right
    // after Escape keeps it, an app at rest gives it back, and asks the web process to give back what the
    // session's pages filled its heap with.
    constexpr auto kRest = std::chrono::seconds(5);
    // No thread to be had: the buffer stays until a later session's end.
    (void)kit::spawn_detached("release-idle", [kRest] {
      std::this_thread::sleep_for(kRest);
      if (release_capture_buffers_if_idle(kRest)) desktop::release_web_memory();
    });
  };
  seams.destroy_window = [](const std::string& label) {
    if (const auto window = desktop::get_window(label)) (void)window->destroy();
  };
  seams.window_state = [](const std::string& label) -> std::optional<OverlayWindowState> {
    const auto window = desktop::get_window(label);
    if (!window) return std::nullopt;
    const Result<bool> focused = window->is_focused();
    const Result<bool> visible = window->is_visible();
    return OverlayWindowState{focused && *focused, visible && *visible};
  };
  seams.own_dialog_open = [] { return desktop::owned_dialog_open(); };
  seams.keyboard_holder = [] { return desktop::keyboard_holder(); };
  seams.take_keyboard = [](const std::string& label) { take_overlay_keyboard(label); };
  seams.page_signs = [](const std::string& label) -> std::optional<PageSigns> {
    const std::optional<desktop::PageLiveness> liveness = desktop::page_liveness(label);
    if (!liveness) return std::nullopt;
    return PageSigns{liveness->silent, liveness->busy, liveness->process_gone};
  };
  seams.reload_page = [](const std::string& label) {
    if (const auto window = desktop::get_window(label)) (void)window->reload_page();
  };
  return seams;
}

Status snip_finish_with(const SnipStateHolder& holder, SnipFinish kind, const SessionSeams& seams) {
  if (auto* copy = std::get_if<SnipFinishCopy>(&kind)) return finish_copy(holder, std::move(*copy), seams);
  const std::int64_t limit =
      std::holds_alternative<SnipFinishSaved>(kind) ? seams.settings().behavior.history_count : 0;
  const SnipPorts hooks = snip_ports();
  EndedSession ended;
  {
    const std::lock_guard lock(holder.state->mutex);
    SnipState& s = *holder.state;
    if (!s.active) return ok();
    if (s.copy_in_progress && std::holds_alternative<SnipFinishCancel>(kind)) {
      // The copy ends the session itself; should it fail, it carries this cancel out.
      s.cancel_after_copy = true;
      return ok();
    }
    ended = end_session_locked(s, kind, limit, hooks);
  }
  after_session(std::move(ended), seams);
  return ok();
}

Status snip_finish(const SnipStateHolder& holder, SnipFinish kind) {
  static const SessionSeams seams = application_session_seams();
  return snip_finish_with(holder, std::move(kind), seams);
}
}  // namespace varnel
