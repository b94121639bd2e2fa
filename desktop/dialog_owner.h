#pragma once

#include <functional>
#include <optional>
#include <string>

namespace desktop {

// Which live window owns the dialogs the program opens (file choosers, the print dialog, the colour chooser of a
// page). A dialog shown while `owner` names a live window is made transient for that window and kept above it,
// and when the dialog goes, that window gets the keyboard back. `owner` runs on the main thread whenever a dialog
// is shown; an empty answer (or no function) leaves the dialog as GTK made it. Any thread.
void set_dialog_owner(std::function<std::optional<std::string>()> owner);

// True while a dialog adopted by set_dialog_owner's owner is shown. Thread-safe.
bool owned_dialog_open();

namespace detail {
// Watches every dialog the process shows from now on. Main thread, once, after GTK is initialised.
void install_dialog_adoption();
}  // namespace detail

}  // namespace desktop
