#pragma once

// Bringing the settings window to the front.
namespace varnel {

// Unminimizes, shows and focuses the window "settings", each request tried even when an earlier one failed;
// without the window it logs the warning "show_and_focus: window not found". Any thread.
void show_and_focus();

}  // namespace varnel
