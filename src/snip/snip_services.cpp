// The snip session: its start on the snip thread, the overlay windows, the finish, the watchdog and the
// focus-loss watcher, and the session's page commands.
#include "src/snip/snip_services.h"
#include "src/base/window_labels.h"
#include "src/snip/snip_ports.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "desktop/app.h"
#include "desktop/clipboard.h"
#include "desktop/dialog_owner.h"
#include "desktop/main_thread.h"
#include "desktop/task_pool.h"
#include "desktop/window.h"
#include "kit/fatal.h"
#include "kit/logging.h"
#include "kit/thread.h"
#include "native/window_background.h"
#include "src/base/app_cells.h"
#include "src/base/answer_json.h"
#include "src/base/naming.h"
#include "src/snip/frozen_json.h"
#include "src/base/config.h"
#include "src/base/e2e_report.h"
#include "src/image/output_clipboard.h"
#include "src/base/paths.h"
#include "src/image/pixel_convert.h"
#include "src/image/png_parts.h"
#include "src/capture/windows.h"
#include "src/capture/capture.h"
#include "src/capture/save_path.h"
#include "src/snip/reveal.h"
#include "src/snip/session_seams.h"
#include "src/snip/snip_choices.h"
#include "src/snip/snip_ocr.h"
#include "src/snip/snip_state.h"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "varnel_app_lib::snip";
constexpr std::string_view kCommandsTarget = "varnel_app_lib::snip_commands";

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A capture's big buffers (a 4K frame's data URL, the copy's decoded pixels) get pages of their own and give them
// back when freed. By default the allocator raises this threshold to the size of each such buffer it frees, after
// which they come from the heap and its arenas and stay there between captures.
void bound_heap_retention() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

std::shared_ptr<SnipStateHolder> managed_holder() { return desktop::AppHandle{}.state<SnipStateHolder>(); }

Settings current_settings() {
  if (const auto state = desktop::AppHandle{}.state<AppState>()) return settings_snapshot(*state);
  return default_settings();
}

// What the main thread needs to build one overlay window.
struct OverlaySpec {
  std::int64_t display_id = 0;
  Rect bounds;
  double scale = 1.0;
  bool has_cursor = false;
  // The frozen pixels as read (BGRX), shown under the page so the window is never blank; null: none.
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::int64_t pixels_width = 0;
  std::int64_t pixels_height = 0;
  // The dimmed pixels as an X pixmap, made on the snip thread while the window is built; null: none could be made.
  std::shared_future<std::shared_ptr<native::PreparedBackground>> x_background;
};

// The overlay page dims the frozen screen by half until a selection exists; its backdrop looks the same.
constexpr double kOverlayDim = 0.5;

void prewarm_scroll_hud(std::shared_ptr<SnipStateHolder> holder, std::vector<std::string> labels);

// The dimmed frozen pixels also become the overlay's X background, which the X server paints the moment the
// window is mapped, before GTK or the page has drawn anything. The snip thread makes it in the server while the
// main thread builds the window, so that here it is one request; once it is in place the window is shown with its
// page held (the page's fetch and first paint take several hundred ms at 4K), and the page shows when it is ready.
// Given on the main thread when it is made by then, else on a worker once it is. A window at another size than
// its display (test mode) keeps only its drawn backdrop and is shown by its reveal.
void give_backdrop_to_x(const desktop::Window& window, const std::string& label, const OverlaySpec& spec) {
  const Result<unsigned long> xid = window.x11_window();
  if (!xid || *xid == 0 || !spec.x_background.valid()) return;
  const auto give = [label, xid = static_cast<std::uint32_t>(*xid), background = spec.x_background] {
    std::shared_ptr<native::PreparedBackground> made;
    try {
      made = background.get();
    } catch (const std::future_error&) {
      return false;  // the snip thread ended before it made it
    }
    return made != nullptr && made->apply(xid);
  };
  if (spec.x_background.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    if (give()) show_overlay_backdrop(label);
    return;
  }
  desktop::spawn_blocking([label, give] {
    if (give()) (void)desktop::post([label] { show_overlay_backdrop(label); });
  });
}

// Builds the session's overlay windows (hidden) on the main thread and registers their reveals.
void create_overlays(const std::shared_ptr<SnipStateHolder>& holder, const std::vector<OverlaySpec>& specs) {
  // Overlays that do not cover their display sit beside it and let the pointer through.
  const bool aside = !snip_choices().overlays_cover_displays;
  std::string keyboard = specs.empty() ? std::string() : overlay_label(specs.front().display_id);
  for (const OverlaySpec& spec : specs) {
    if (spec.has_cursor) keyboard = overlay_label(spec.display_id);
  }
  set_keyboard_overlay(keyboard);
  std::vector<std::string> created;
  for (const OverlaySpec& spec : specs) {
    const std::string label = overlay_label(spec.display_id);
    const OverlayPlacement place = overlay_placement(spec.bounds, spec.scale, aside);
    desktop::WindowBuilder builder(label, "/overlay/index.html?displayId=" + std::to_string(spec.display_id));
    // The page paints the whole frozen display itself, so the window needs no transparency (which would cost
    // a compositing pass and is drawn opaque without a compositing manager anyway).
    builder.title("overlay")
        .position(place.x, place.y)
        .inner_size(place.width, place.height)
        .resizable(false)
        .minimizable(false)
        .maximizable(false)
        .visible(false)
        .transparent(false)
        .decorations(false)
        .always_on_top(true)
        .skip_taskbar(true)
        .focusable(!aside)
        .focused(!aside)
        .keys_after_clicks(true)  // Enter right after a drag's release copies what was dragged
        .watch_liveness(true);    // the watchdog tells a stuck page from a slow one
    if (spec.pixels) {
      builder
          .backdrop(desktop::Backdrop{spec.pixels, static_cast<int>(spec.pixels_width),
                                      static_cast<int>(spec.pixels_height), kOverlayDim})
          .page_held(true);
    }
    add_context_menu_guard(builder);
    Result<desktop::Window> window = builder.build();
    if (!window) {
      VARNEL_ERROR(kTarget, "overlay window create failed", kit::field("err", window.error()));
      continue;
    }
    if (aside) {
      (void)window->set_ignore_cursor_events(true);
    }
    register_reveal(label);
    if (spec.pixels) give_backdrop_to_x(*window, label, spec);
    created.push_back(label);
  }

  std::vector<std::string> labels;
  bool still_active = false;
  {
    const std::lock_guard lock(holder->state->mutex);
    SnipState& s = *holder->state;
    still_active = s.active;
    if (still_active) {
      s.overlay_labels.insert(s.overlay_labels.end(), created.begin(), created.end());
      s.last_heartbeat = Clock::now();
      VARNEL_INFO(kTarget, "snip session started", kit::field("displays", s.displays.size()));
      labels = s.overlay_labels;
    }
  }
  if (!still_active) {
    // The session ended while its windows were being built; its finish could not see them.
    for (const std::string& label : created) {
      if (const auto w = desktop::get_window(label)) (void)w->destroy();
    }
    return;
  }
  if (!kit::spawn_detached("scroll-prewarm", [holder, labels] { prewarm_scroll_hud(holder, labels); })) {
    fatal("failed to spawn the prewarm thread");
  }
}

void prewarm_scroll_hud(std::shared_ptr<SnipStateHolder> holder, std::vector<std::string> labels) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (!snip_session_active(*holder)) return;
  const std::string language = current_settings().language;
  (void)desktop::post([holder, labels, language] {
    if (!snip_session_active(*holder)) return;
    if (desktop::get_window(kScrollHudLabel)) return;
    const std::vector<MonitorInfo> monitors = list_monitors();
    if (monitors.empty()) return;
    if (const SnipPorts hooks = snip_ports(); hooks.create_hud) {
      const MonitorInfo& first = monitors.front();
      if (Status built = hooks.create_hud(first.id, Rect{0, 0, first.width, first.height}, language); !built) {
        VARNEL_WARN(kTarget, "scroll hud prewarm failed", kit::field("err", built.error()));
      }
    }
    // A dialog the session opened meanwhile keeps the keyboard; it hands it back when it closes.
    if (desktop::owned_dialog_open()) return;
    // The overlay under the pointer first, then the others in order.
    std::vector<std::string> order = labels;
    const std::string keyboard = keyboard_overlay();
    std::stable_partition(order.begin(), order.end(), [&](const std::string& l) { return l == keyboard; });
    for (const std::string& label : order) {
      const auto window = desktop::get_window(label);
      if (!window) continue;
      const Result<bool> visible = window->is_visible();
      if (visible && *visible) {
        (void)window->set_focus();
        break;
      }
    }
  });
}

// The window a dialog opened during a session belongs to: the scroll HUD while a scrolling capture runs, else
// the overlay holding the keyboard (the one that had it last when none does). Main thread.
std::optional<std::string> session_dialog_owner() {
  const auto holder = managed_holder();
  if (!holder) return std::nullopt;
  std::vector<std::string> labels;
  bool scrolling = false;
  {
    const std::lock_guard lock(holder->state->mutex);
    if (!holder->state->active) return std::nullopt;
    labels = holder->state->overlay_labels;
    scrolling = holder->state->scroll_active;
  }
  const auto shown = [](const std::string& label) {
    const auto window = desktop::get_window(label);
    if (!window) return false;
    const Result<bool> visible = window->is_visible();
    return visible && *visible;
  };
  if (scrolling && shown(kScrollHudLabel)) return std::string(kScrollHudLabel);
  for (const std::string& label : labels) {
    const auto window = desktop::get_window(label);
    if (!window) continue;
    if (const Result<bool> focused = window->is_focused(); focused && *focused) return label;
  }
  const std::string keyboard = keyboard_overlay();
  if (std::find(labels.begin(), labels.end(), keyboard) != labels.end() && shown(keyboard)) return keyboard;
  for (const std::string& label : labels) {
    if (shown(label)) return label;
  }
  return std::nullopt;
}

// An X background's memory being readied for a display of the given size.
struct ReservedBackground {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::future<std::unique_ptr<native::PreparedBackground>> memory;
};

std::vector<ReservedBackground> reserve_backgrounds(const std::vector<DisplayInfo>& displays) {
  std::vector<ReservedBackground> reserved;
  for (const DisplayInfo& d : displays) {
    auto promise = std::make_shared<std::promise<std::unique_ptr<native::PreparedBackground>>>();
    reserved.push_back(ReservedBackground{d.width, d.height, promise->get_future()});
    kit::spawn_detached_or_abort(kTarget, "x-background",
                                 [promise, w = static_cast<int>(d.width), h = static_cast<int>(d.height)] {
                                   try {
                                     promise->set_value(native::PreparedBackground::reserve(w, h));
                                   } catch (...) {
                                     promise->set_exception(std::current_exception());
                                   }
                                 });
  }
  return reserved;
}

// The readied memory for a frame of this size, taken out of `reserved`; null when there is none.
std::shared_ptr<native::PreparedBackground> take_reserved(std::vector<ReservedBackground>& reserved, std::int64_t width,
                                                          std::int64_t height) {
  for (ReservedBackground& one : reserved) {
    if (one.width != width || one.height != height || !one.memory.valid()) continue;
    try {
      return one.memory.get();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return nullptr;
}

// The snip thread: freeze, describe, store, and hand the windows to the main thread.
void run_snip_controller(std::shared_ptr<SnipStateHolder> holder) {
  const Clock::time_point began = Clock::now();
  // The memory of the overlays' X backgrounds is readied while the displays are read: its fresh pages cost about as
  // much as the frames' own, and it needs only their sizes.
  std::vector<ReservedBackground> reserved = reserve_backgrounds(list_displays());
  const std::optional<PixelPoint> cursor = cursor_pixel_position();
  std::vector<FrozenFrame> frames = freeze_displays();
  const Clock::time_point grabbed = Clock::now();
  if (frames.empty()) {
    VARNEL_ERROR(kTarget, "SnipController.start: no display captured, abort");
    const std::lock_guard lock(holder->state->mutex);
    holder->state->active = false;
    return;
  }
  const std::vector<Rect> windows = list_window_rects();
  e2e_report_append({{"event", "windows-detected"}, {"count", windows.size()}, {"fixture", false}});
  const Settings settings = current_settings();
  const SessionSettings session{settings.language, settings.behavior.ocr_enabled, settings.behavior.frame_shot,
                                settings.behavior.frame_shot_frame};

  std::vector<OverlaySpec> specs;
  std::vector<std::shared_ptr<FrozenRgba>> rgba;
  // The X backgrounds to make, each with the overlay whose frozen pixels it is made from.
  std::vector<std::pair<std::promise<std::shared_ptr<native::PreparedBackground>>, OverlaySpec*>> backgrounds;
  {
    const std::lock_guard lock(holder->state->mutex);
    SnipState& s = *holder->state;
    if (!s.active) return;
    s.displays = build_frozen_screens(std::move(frames), windows, cursor, session, s);
    for (const FrozenScreen& screen : s.displays) {
      specs.push_back(OverlaySpec{screen.display_id,
                                  screen.bounds,
                                  screen.scale_factor,
                                  screen.cursor.has_value(),
                                  screen.pixels,
                                  screen.physical_width,
                                  screen.physical_height,
                                  {}});
      if (screen.rgba) rgba.push_back(screen.rgba);
    }
  }
  backgrounds.reserve(specs.size());
  for (OverlaySpec& spec : specs) {
    if (!spec.pixels) continue;
    auto& [promise, of] = backgrounds.emplace_back();
    spec.x_background = promise.get_future().share();
    of = &spec;
  }
  if (!desktop::post([holder, specs] { create_overlays(holder, specs); })) {
    VARNEL_ERROR(kTarget, "snip: schedule overlay creation on main thread failed",
                 kit::field("err", "the event loop takes no tasks"));
    const std::lock_guard lock(holder->state->mutex);
    holder->state->active = false;
    holder->state->displays.clear();
    return;
  }
  // While the main thread builds the windows, their X backgrounds are made, and then the pixels for the pages
  // (which ask for them later, once they have loaded).
  for (auto& [promise, spec] : backgrounds) {
    std::shared_ptr<native::PreparedBackground> made;
    try {
      made = take_reserved(reserved, spec->pixels_width, spec->pixels_height);
      if (made && !made->fill(spec->pixels->data(), kOverlayDim)) made.reset();
      if (!made) {
        made = native::PreparedBackground::make(spec->pixels->data(), static_cast<int>(spec->pixels_width),
                                                static_cast<int>(spec->pixels_height), kOverlayDim);
      }
    } catch (const std::bad_alloc&) {
      VARNEL_WARN(kTarget, "overlay X background: out of memory");
    }
    promise.set_value(std::move(made));
  }
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  VARNEL_INFO(kTarget, "snip frozen", kit::field("grab_ms", ms(grabbed - began)),
              kit::field("x_backgrounds_ms", ms(Clock::now() - grabbed)));
  for (const auto& each : rgba) each->write();
}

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
    VARNEL_INFO(kTarget, "snip finish", kit::field("kind", "copy"), kit::field("display_id", copy->display_id));
  } else if (const auto* saved = std::get_if<SnipFinishSaved>(&kind)) {
    s.last_regions[saved->display_id] = saved->rect;
    ended.new_history = add_to_history(s, s.displays, history_limit, &ended.dropped_history);
    VARNEL_INFO(kTarget, "snip finish", kit::field("kind", "save"), kit::field("display_id", saved->display_id));
  } else {
    VARNEL_INFO(kTarget, "snip finish", kit::field("kind", "cancel"));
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
      VARNEL_ERROR(kTarget, "snip finish: window clean-up failed", kit::field("err", e.what()));
    }
  }
  // The copy ended the session: the finish cleared the mark.
  void settled() { m_settled = true; }

 private:
  SnipState& m_state;
  const SessionSeams& m_seams;
  bool m_settled = false;
};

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
  // The image goes to the clipboard as it is (its PNG encoded there, off this thread, unless it came as one).
  if (!copy.image) {
    VARNEL_ERROR(kTarget, "decode png data url failed", kit::field("err", copy.image.error()));
    failure = copy.image.error();
  } else if (copy.image->empty()) {
    VARNEL_ERROR(kTarget, "clipboard image write produced empty image");
    failure = "empty image";
  } else if (Status written = seams.write_clipboard_image(*copy.image); !written) {
    VARNEL_ERROR(kTarget, "clipboard image write failed", kit::field("err", written.error()));
    failure = written.error();
  }
  if (failure) return fail(*failure);  // the mark lets go and carries out a waiting cancel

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
  if (settings.sync.enabled) {
    // The upload gets the image encoded afresh (RGB when opaque), off the caller's thread.
    seams.run_later([image = std::move(*copy.image),
                     name = default_save_name(settings.output.naming_template, local_timestamp()),
                     enqueue = seams.enqueue_upload]() mutable {
      std::vector<std::uint8_t> bytes = encode_png_pixels(image.pixels);
      image = Image{};  // the pixels go before the upload waits its turn
      if (!bytes.empty()) enqueue(name, std::move(bytes));
    });
  }
  after_session(std::move(ended), seams);
  return ok();
}

}  // namespace

SessionSeams application_session_seams() {
  SessionSeams seams;
  seams.settings = [] { return current_settings(); };
  seams.write_clipboard_image = [](const Image& image) -> Status {
    std::optional<Result<bool>> written = desktop::post_and_wait([&image]() { return write_clipboard_image(image); });
    if (!written) return fail("the event loop takes no tasks");
    if (!*written) return fail(written->error());
    if (!**written) return fail("empty image");
    return ok();
  };
  seams.enqueue_upload = enqueue_upload_through_port;
  // After a copy's PNG is made: the history's PNGs, the upload's encoding and the heap trim would otherwise take
  // the cores (and the allocator's locks) from the encoding that the first paste waits for.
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
  seams.page_signs = [](const std::string& label) -> std::optional<PageSigns> {
    const std::optional<desktop::PageLiveness> liveness = desktop::page_liveness(label);
    if (!liveness) return std::nullopt;
    return PageSigns{liveness->silent, liveness->busy, liveness->process_gone};
  };
  return seams;
}

std::shared_ptr<SnipStateHolder> new_snip_state_holder() {
  auto state = std::make_shared<SnipState>();
  static std::once_flag served;
  std::call_once(served, [] {
    serve_history_images();
    bound_heap_retention();
    desktop::set_dialog_owner(session_dialog_owner);
  });
  return std::make_shared<SnipStateHolder>(SnipStateHolder{std::move(state)});
}

void trigger_snip(const SnipStateHolder& holder) {
  {
    const std::lock_guard lock(holder.state->mutex);
    if (holder.state->active) return;
    holder.state->active = true;
    holder.state->last_heartbeat = Clock::now();
  }
  holder.state->session_began.notify_all();
  auto shared = std::make_shared<SnipStateHolder>(holder);
  if (!kit::spawn_detached("snip-session", [shared] { run_snip_controller(shared); })) {
    fatal("failed to spawn the snip thread");
  }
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

BlurVerdict blur_verdict(const std::vector<std::optional<OverlayWindowState>>& windows) {
  bool found = false;
  bool any_visible = false;
  for (const auto& window : windows) {
    if (!window) continue;
    found = true;
    if (window->focused) return BlurVerdict::FocusBack;
    any_visible = any_visible || window->visible;
  }
  if (!found || any_visible) return BlurVerdict::Cancel;
  return BlurVerdict::Wait;
}

void watch_overlay_blur_with(const SnipStateHolder& holder, std::chrono::milliseconds interval,
                             const SessionSeams& seams) {
  constexpr int kMaxPolls = 10;
  for (int polls = 0;;) {
    if (polls > 0 && polls >= kMaxPolls) return;
    if (interval.count() > 0) std::this_thread::sleep_for(interval);
    std::vector<std::string> labels;
    {
      const std::lock_guard lock(holder.state->mutex);
      const SnipState& s = *holder.state;
      if (!s.active) return;
      if (s.dialog_open || s.scroll_active) return;
      labels = s.overlay_labels;
    }
    // The session's own dialog (print, colour) holds the focus; it gives it back to the overlay when it goes.
    if (seams.own_dialog_open && seams.own_dialog_open()) return;
    BlurVerdict verdict = BlurVerdict::Cancel;
    if (!labels.empty()) {
      ++polls;
      std::vector<std::optional<OverlayWindowState>> windows;
      for (const std::string& label : labels) windows.push_back(seams.window_state(label));
      verdict = blur_verdict(windows);
    }
    if (verdict == BlurVerdict::FocusBack) return;
    if (verdict == BlurVerdict::Wait) continue;
    if (!snip_session_active(holder)) return;
    VARNEL_INFO(kTarget, "cancel on blur");
    (void)snip_finish_with(holder, SnipFinishCancel{}, seams);
    return;
  }
}

void watch_overlay_blur(std::chrono::milliseconds interval) {
  const auto holder = managed_holder();
  if (!holder) return;
  static const SessionSeams seams = application_session_seams();
  watch_overlay_blur_with(*holder, interval, seams);
}

void snip_apply_history_size(const SnipStateHolder& holder, std::int64_t limit) {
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

bool snip_try_begin_save(const SnipStateHolder& holder) {
  const std::lock_guard lock(holder.state->mutex);
  // A copy under way ends the session itself: a save beside it would act a second time.
  if (!holder.state->active || holder.state->dialog_open || holder.state->copy_in_progress) return false;
  holder.state->dialog_open = true;
  return true;
}

std::optional<std::vector<std::string>> snip_active_overlay_labels(const SnipStateHolder& holder) {
  const std::lock_guard lock(holder.state->mutex);
  if (!holder.state->active) return std::nullopt;
  return holder.state->overlay_labels;
}

std::optional<FrozenScreen> snip_get_frozen(const SnipStateHolder& holder, std::int64_t display_id) {
  const std::lock_guard lock(holder.state->mutex);
  for (const FrozenScreen& screen : holder.state->displays) {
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
  screen->png.reset();
  const std::shared_ptr<const std::string> image = png ? png->data_url() : nullptr;
  Result<std::string> text = answer_text(frozen_screen_json(*screen));
  if (!text) return "null";
  constexpr std::string_view kEmpty = "\"pngDataUrl\":\"\"";
  const std::size_t at = text->find(kEmpty);
  if (image && at != std::string::npos) {
    std::string out;
    out.reserve(text->size() + image->size());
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
      if (region.x >= b.x && region.y >= b.y && region.x + region.width <= b.x + screen.physical_width &&
          region.y + region.height <= b.y + screen.physical_height) {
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

void snip_renderer_heartbeat(const SnipStateHolder& holder) {
  if (!snip_choices().renderer_signs_heard) return;
  const std::lock_guard lock(holder.state->mutex);
  if (holder.state->active) holder.state->last_heartbeat = Clock::now();
}

nlohmann::json snip_overlay_ready(std::int64_t display_id, std::optional<nlohmann::json> detail) {
  if (!application_ready()) return nullptr;
  // The text engine takes a second or more to load: loaded (or kept) while the user selects, a request has it.
  // Begun once the page has painted the frozen screen, so that it never competes with the way to that first paint,
  // and no later, since a user who selects at once should not wait for it.
  if (current_settings().behavior.ocr_enabled) warm_text_recognition();
  e2e_report_append({{"event", "overlay-ready"},
                     {"displayId", display_id},
                     {"detail", detail ? std::move(*detail) : nlohmann::json(nullptr)}});
  if (snip_choices().reveal_on_ready) {
    const std::string label = overlay_label(display_id);
    if (take_pending_reveal(label)) reveal_overlay(label, RevealReason::Ready);
  }
  return nullptr;
}

nlohmann::json snip_debug_event(const std::string& name, std::optional<nlohmann::json> detail) {
  if (application_ready()) {
    if (const auto holder = managed_holder()) snip_renderer_heartbeat(*holder);
  }
  nlohmann::json shown = detail ? std::move(*detail) : nlohmann::json(nullptr);
  if (e2e_report_enabled()) {
    e2e_report_append({{"event", "renderer-input"}, {"name", name}, {"detail", std::move(shown)}});
  } else {
    VARNEL_INFO(kCommandsTarget, "renderer-event", kit::field("event", name), kit::field("detail", shown.dump()));
  }
  return nullptr;
}

Result<nlohmann::json> snip_copy_color(const std::string& text) {
  if (!application_ready()) return nlohmann::json(nullptr);
  if (Status written = desktop::write_clipboard_text(text); !written) {
    // A colour that did not reach the clipboard is not reported as copied.
    VARNEL_ERROR(kCommandsTarget, "copy color failed", kit::field("err", written.error()));
    return fail(written.error());
  }
  e2e_report_append({{"event", "color-copied"}, {"text", text}});
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> snip_finish_copy(const SnipStateHolder& holder, Result<Image> image, Rect rect,
                                        std::int64_t display_id, std::optional<PixelProbe> probe) {
  if (!application_ready()) return nlohmann::json(nullptr);
  Status finished = snip_finish(
      holder, SnipFinishCopy{std::move(probe), std::move(image), rect, static_cast<std::uint64_t>(display_id)});
  if (!finished) return fail(finished.error());
  return nlohmann::json(nullptr);
}

}  // namespace varnel
