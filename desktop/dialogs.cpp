/*
 * Opens GTK's native save and folder choosers and passes the chosen path to a callback or to a
 * blocked caller. Both public show functions go through show(), which hangs a heap-allocated
 * Pending on the response signal; on_response takes it back, frees it and calls the callback. The
 * blocking variants wrap those same functions in run_blocking, which turns the callback into a
 * future, or into a nested loop when the caller already owns the main context.
 */
#include "desktop/dialogs.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cctype>
#include <future>
#include <memory>

#include "desktop/glib_ptr.h"

namespace desktop {

namespace {

// Xid 0, an id that no toplevel of this process has, and a toplevel not yet realized all give
// null, and the dialog then opens without a parent.
GtkWindow* toplevel_with_xid(unsigned long xid) {
  if (xid == 0) return nullptr;
  GtkWindow* found = nullptr;
  const GListPtr list(gtk_window_list_toplevels());  // the windows themselves are not ours
  for (GList* item = list.get(); item != nullptr && found == nullptr; item = item->next) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(item->data));
    // Asking for an XID is valid only on an X11 GdkWindow, so the type check must come first; on
    // another backend nothing matches.
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window) && gdk_x11_window_get_xid(gdk_window) == xid) {
      found = GTK_WINDOW(item->data);
    }
  }
  return found;
}

// An open dialog; the response handler owns it, and with it the program's reference to the dialog.
struct Pending {
  GObjectPtr<GtkFileChooserNative> dialog;
  DialogDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::string> path;
  // The path stays nullopt for every response but ACCEPT, and also when the chosen item has no
  // local filename.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (const GCharPtr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) path = name.get();
  }
  DialogDone done = std::move(pending->done);
  // The chooser may still have work queued for its widgets (a folder that was loading when the user answered);
  // our reference goes once that has run, not under it.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer chooser) {
        g_object_unref(chooser);
        return G_SOURCE_REMOVE;
      },
      pending->dialog.release(), nullptr);
  // The dialog pointer was released above, so this frees only the Pending. The callback was moved
  // out first and runs last, so nothing here is touched after it, even if it opens another dialog.
  pending.reset();
  if (done) done(std::move(path));
}

void show(GtkFileChooserAction action, unsigned long parent_xid, const std::optional<std::string>& title,
          const std::optional<std::string>& start_folder, const std::optional<std::string>& file_name,
          const std::vector<FileFilter>& filters, DialogDone done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title ? title->c_str() : nullptr,
                                                             toplevel_with_xid(parent_xid), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (start_folder) gtk_file_chooser_set_current_folder(chooser, start_folder->c_str());
  if (file_name) gtk_file_chooser_set_current_name(chooser, file_name->c_str());
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();  // floating; the chooser takes it
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  auto pending = std::make_unique<Pending>(Pending{GObjectPtr<GtkFileChooserNative>(dialog), std::move(done)});
  // From here on_response owns the Pending, so it is connected before the dialog is shown and can
  // answer.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The answer of a blocking dialog; answers nullopt when the last holder lets go unanswered.
struct Reply {
  std::promise<std::optional<std::string>> promise;
  bool answered = false;
  void answer(std::optional<std::string> path) {
    // A second set_value would throw, and the destructor calls this again after a normal answer.
    if (answered) return;
    answered = true;
    promise.set_value(std::move(path));
  }
  // A promise destroyed unset would make future.get() throw broken_promise; this gives the waiting
  // thread the same nullopt as a cancel.
  ~Reply() { answer(std::nullopt); }
};

using ShowFn = std::function<void(DialogDone)>;

struct MainTask {
  ShowFn show;
  std::shared_ptr<Reply> reply;
};

std::optional<std::string> run_blocking(ShowFn show_fn) {
  GMainContext* main_context = g_main_context_default();
  if (g_main_context_is_owner(main_context)) {
    // Called on the main thread after all: wait in a nested loop instead of deadlocking.
    std::optional<std::string> result;
    const GMainLoopPtr loop(g_main_loop_new(main_context, FALSE));
    show_fn([&result, loop = loop.get()](std::optional<std::string> path) {
      result = std::move(path);
      g_main_loop_quit(loop);
    });
    g_main_loop_run(loop.get());
    return result;
  }
  auto reply = std::make_shared<Reply>();
  auto future = reply->promise.get_future();
  // The reply is moved, not copied: if this thread kept a holder, a task dropped before it ran
  // would not destroy the Reply, and future.get() below would wait forever.
  auto* task = new MainTask{std::move(show_fn), std::move(reply)};
  g_main_context_invoke_full(
      main_context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<MainTask*>(data);
        // The task is deleted once this function has run, while the dialog is still open; the copy
        // held by the callback keeps the Reply alive until the user answers.
        auto answer_to = t->reply;
        t->show([answer_to](std::optional<std::string> path) { answer_to->answer(std::move(path)); });
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<MainTask*>(data); });
  return future.get();
}

}  // namespace

// Each letter becomes a two-case class and glob characters are escaped, so "mp3" gives
// "*.[mM][pP]3" and "a*" gives "*.[aA]\*".
std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void show_save_dialog(const SaveDialogOptions& options, DialogDone done) {
  show(GTK_FILE_CHOOSER_ACTION_SAVE, options.parent_x11_window, options.title, options.start_folder, options.file_name,
       options.filters, std::move(done));
}

void show_folder_dialog(const FolderDialogOptions& options, DialogDone done) {
  show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, options.parent_x11_window, options.title, options.start_folder,
       std::nullopt, {}, std::move(done));
}

std::optional<std::string> save_dialog_blocking(SaveDialogOptions options) {
  return run_blocking([options = std::move(options)](DialogDone done) { show_save_dialog(options, std::move(done)); });
}

std::optional<std::string> folder_dialog_blocking(FolderDialogOptions options) {
  return run_blocking(
      [options = std::move(options)](DialogDone done) { show_folder_dialog(options, std::move(done)); });
}

}  // namespace desktop
