#pragma once

// What the session's finish and its focus-loss watcher need of the outside world, behind small callables so
// their logic runs in tests without a display: the settings, the clipboard, the upload queue, the windows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/window.h"
#include "kit/result.h"
#include "src/image/output.h"
#include "src/base/settings.h"
#include "src/output/image_output.h"
#include "src/snip/snip_services.h"

namespace varnel {

// One overlay window as the focus-loss watcher sees it; a failed question counts as false.
struct OverlayWindowState {
  bool focused = false;
  bool visible = false;
};

// What the web engine tells of one overlay page's process.
struct PageSigns {
  // How long the process has owed an answer while it did not run (stopped, blocked), counted while the
  // program's own loop ran (so a stall of the program is not the page's); any message from the page answers too.
  std::chrono::milliseconds silent{0};
  // How long it has owed the answer while it ran: a long task, slow on a busy machine.
  std::chrono::milliseconds busy{0};
  bool process_gone = false;  // the process ended and no new one serves the window yet
};

struct SessionSeams {
  // A copy of the settings (the defaults when none are managed). Any thread.
  std::function<Settings()> settings;
  // Where a copy's image goes: deliver_image with a CopyImage puts it on the clipboard (its PNG encoded later, off
  // the caller's thread, or the PNG it came as, handed to the action's before_serving first). Called without the
  // snip lock.
  ImageOutput image_output;
  // Queues PNG bytes for upload under a file name and calls `stored` once they are in the outbox (or refused, or
  // held in memory for want of disk). Called without the snip lock, from any thread.
  std::function<void(const std::string& file_name, std::vector<std::uint8_t> bytes, std::function<void()> stored)>
      enqueue_upload;
  // How long a copy waits for its upload to be stored before it ends the session anyway.
  std::chrono::milliseconds upload_store_limit{10000};
  // Runs work that nobody waits for (history conversion).
  std::function<void(std::function<void()>)> run_later;
  // Gives back, once a while has passed without another capture, what captures keep for the next one. Called
  // at the end of every session, without the snip lock; returns at once.
  std::function<void()> release_when_idle;
  // Destroys a window by label when it exists. Called without the snip lock.
  std::function<void(const std::string& label)> destroy_window;
  // The overlay window with that label, or none when there is none. Called without the snip lock.
  std::function<std::optional<OverlayWindowState>(const std::string& label)> window_state;
  // True while a dialog the session opened (save, print, colour) is shown: the focus it holds is still the
  // session's. Any thread.
  std::function<bool()> own_dialog_open;
  // Which window holds the keyboard, as the X server says. Called without the snip lock.
  std::function<desktop::KeyboardHolder()> keyboard_holder;
  // Asks for the keyboard for the overlay with that label; keys typed until it comes wait for it. Called without
  // the snip lock.
  std::function<void(const std::string& label)> take_keyboard;
  // What the engine tells of the page of the overlay window with that label; none when it tells nothing (no such
  // window, or one not watched). Any thread; does not wait for the main thread.
  std::function<std::optional<PageSigns>(const std::string& label)> page_signs;
  // Loads the page of the overlay window with that label anew, in a fresh view. Called without the snip lock, from
  // the watchdog's thread.
  std::function<void(const std::string& label)> reload_page;
};

// The seams of the running application.
SessionSeams application_session_seams();

// snip_finish through the given seams.
Status snip_finish_with(const SnipStateHolder& holder, SnipFinish kind, const SessionSeams& seams);

// What one poll of the focus-loss watcher decides from the overlay windows it found (none: no such window).
enum class BlurVerdict {
  FocusBack,  // an overlay has the focus: stop watching
  Cancel,     // no overlay window exists, or one is visible without the focus
  Wait,       // the overlays exist but none is visible yet
};
BlurVerdict blur_verdict(const std::vector<std::optional<OverlayWindowState>>& windows);

// Whom a poll that found an overlay shown and none focused (by GTK's account, which a keyboard grab misleads) finds
// holding the keyboard.
enum class KeyboardElsewhere {
  OtherProgram,  // the user left the session: cancel
  Overlay,       // an overlay has it after all
  OwnDialog,     // a dialog of the program's own: it gives the keyboard back when it goes
  OwnWindow,     // another window of the program's (settings, a pin, a panel): the overlay takes the keyboard back
};
KeyboardElsewhere keyboard_elsewhere(const desktop::KeyboardHolder& holder);

// The focus-loss watcher's loop through the seams: at most 10 polls `interval` apart.
void watch_overlay_blur_with(const SnipStateHolder& holder, std::chrono::milliseconds interval,
                             const SessionSeams& seams);

}  // namespace varnel
