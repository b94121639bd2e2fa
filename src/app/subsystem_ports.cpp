/*
 * Connects the snip session, the scrolling capture, the pins and the upload through sets of
 * callbacks, so that each reaches the others without calling them directly. The callbacks hold no
 * state of their own: they look it up at each call, which is why they can be installed before the
 * snip and pin states are registered. A lookup that finds nothing yields an empty result, a no-op
 * or an error.
 */
#include "src/app/subsystem_ports.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "desktop/app.h"
#include "kit/logging.h"
#include "kit/thread.h"
#include "src/app/test_mode.h"
#include "src/base/config.h"
#include "src/pin/pin_services.h"
#include "src/pin/pin_ports.h"
#include "src/scroll/session_port.h"
#include "src/scroll/scroll_services.h"
#include "src/scroll/scroll_state.h"
#include "src/scroll/scroll_windows.h"
#include "src/snip/snip_ports.h"
#include "src/snip/snip_save.h"
#include "src/snip/snip_services.h"
#include "src/sync/sync_services.h"

namespace varnel {
namespace {

// May be null, so callers test it. The returned shared_ptr keeps the holder alive for the length
// of the call, even from another thread.
std::shared_ptr<SnipStateHolder> snip_holder() { return desktop::AppHandle{}.state<SnipStateHolder>(); }

SessionPort scroll_session_of_the_app() {
  SessionPort session;
  session.active = [] {
    const auto holder = snip_holder();
    return holder && snip_session_active(*holder);
  };
  session.set_scrolling = [](bool value) {
    if (const auto holder = snip_holder()) set_snip_scroll_flag(*holder, value);
  };
  session.overlay_labels = [] {
    const auto holder = snip_holder();
    if (!holder) return std::vector<std::string>{};
    return snip_active_overlay_labels(*holder).value_or(std::vector<std::string>{});
  };
  session.frozen_region = [](const Rect& region) -> std::optional<RgbaImage> {
    const auto holder = snip_holder();
    return holder ? snip_frozen_region(*holder, region) : std::nullopt;
  };
  session.save = [](const SaveImageRequest& request, const Image& image) {
    const auto holder = snip_holder();
    return holder ? save_snip_image(*holder, request, image) : SaveOutcome{};
  };
  session.finish_copy = [](const Image& image, const Rect& rect, std::uint64_t display_id) -> Status {
    const auto holder = snip_holder();
    // An error rather than a quiet default, so the caller can tell that nothing was copied.
    if (!holder) return fail("no session");
    return snip_finish(*holder, SnipFinishCopy{std::nullopt, image, rect, display_id});
  };
  session.cancel = [] {
    if (const auto holder = snip_holder()) (void)snip_finish(*holder, SnipFinishCancel{});
  };
  session.heartbeat = [] {
    if (const auto holder = snip_holder()) snip_hud_heartbeat(*holder);
  };
  return session;
}

}  // namespace

void wire_subsystem_ports() {
  static std::once_flag once;
  std::call_once(once, [] {
    SnipPorts snip;
    snip.create_hud = create_scroll_hud_on_display;
    snip.stop_scroll_for_session_end = [] {
      // Null until a scroll state is installed; there is then nothing to reset.
      if (const auto scroll = installed_scroll_state()) reset_for_session_end(*scroll);
    };
    snip.enqueue_upload = sync_enqueue_image;
    set_snip_ports(std::move(snip));
    set_session_port(scroll_session_of_the_app());
    PinPorts pin;
    pin.last_capture = []() -> std::optional<std::pair<Rect, std::uint64_t>> {
      const auto holder = snip_holder();
      return holder ? snip_last_capture(*holder) : std::nullopt;
    };
    pin.release_memory_at_rest = [] {
      // One wait at a time: closing the host's window reports its close twice.
      static std::atomic<bool> waiting{false};
      // exchange gives the previous value, so of several simultaneous callers just one goes on to
      // start a thread. Closes at 0 s and 1 s share one wait that ends at about 5 s; a close at 6
      // s starts another.
      if (waiting.exchange(true)) return;
      constexpr auto kRest = std::chrono::seconds(5);
      const Status started = kit::spawn_detached("pin-release", [kRest] {
        std::this_thread::sleep_for(kRest);
        // Cleared before the session check and the release, so that the early return below cannot
        // leave it set and a close arriving from now on gets a full wait of its own.
        waiting = false;
        // A session begun meanwhile is not slowed by it: its own end asks for a release (the pin host's page gave
        // its pixels up before it closed, so a collection then is enough).
        const auto holder = snip_holder();
        if (holder && snip_session_active(*holder)) return;
        desktop::release_web_memory(desktop::WebMemoryRelease::AsUnderPressure);
      });
      if (!started) {
        // No thread will clear the flag in this case; left set, it would turn away every later
        // request.
        waiting = false;
        VARNEL_WARN("varnel_app_lib::pin_host", "no thread to give the pins' memory back",
                    kit::field("err", started.error()));
      }
    };
    set_pin_ports(std::move(pin));
  });
}

// The ports are wired before the snip and pin holders exist, which works because the callbacks
// look them up when called. None of them should be called for real work until this function has
// returned, as they would find no holder and fall back to their empty results.
void manage_app_state(desktop::AppHandle& app, std::shared_ptr<AppState> config,
                      const std::optional<std::filesystem::path>& sync_dir) {
  choose_test_mode();
  app.manage<AppState>(std::move(config));
  wire_subsystem_ports();
  install_scroll_state(new_scroll_state());
  app.manage<SnipStateHolder>(new_snip_state_holder());
  app.manage<PinStateHolder>(new_pin_state_holder());
  app.manage<SyncStateHolder>(
      std::make_shared<SyncStateHolder>(SyncStateHolder{open_sync_engine(app_credential_store(), sync_dir)}));
}

}  // namespace varnel
