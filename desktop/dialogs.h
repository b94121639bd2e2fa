#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// Native file dialogs (GtkFileChooserNative: the desktop portal where one runs, GTK's own dialog otherwise).

struct FileFilter {
  std::string name;                     // e.g. "PNG"
  std::vector<std::string> extensions;  // without the dot, e.g. {"jpg", "jpeg"}; matched without regard to case
};

struct SaveDialogOptions {
  unsigned long parent_x11_window = 0;  // the X11 id of the parent window (Window::x11_window()); 0 for none
  std::optional<std::string> title;
  std::optional<std::string> start_folder;
  std::optional<std::string> file_name;  // the proposed name
  std::vector<FileFilter> filters;       // in the order shown; the first is selected
};

struct FolderDialogOptions {
  unsigned long parent_x11_window = 0;
  std::optional<std::string> title;
  std::optional<std::string> start_folder;
};

// The chosen path, or nullopt when the user cancelled (or no dialog could be shown).
using DialogDone = std::function<void(std::optional<std::string>)>;

// Show the dialog and return at once; `done` runs on the main thread when the user answers. Main thread only.
void show_save_dialog(const SaveDialogOptions& options, DialogDone done);
void show_folder_dialog(const FolderDialogOptions& options, DialogDone done);

// Show the dialog on the main thread and wait for the answer on the calling thread, which must not be the main
// thread (it runs GLib's default main context) and must hold no lock that a main-thread task takes. Answers
// nullopt also when the main loop ends before the dialog could be shown.
std::optional<std::string> save_dialog_blocking(SaveDialogOptions options);
std::optional<std::string> folder_dialog_blocking(FolderDialogOptions options);

// The glob that matches `extension` in any letter case, e.g. "*.[jJ][pP][gG]". Pure.
std::string extension_pattern(const std::string& extension);

}  // namespace desktop
