#include "desktop/dialog_owner.h"

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "desktop/internal.h"
#include "desktop/window.h"

namespace desktop {
namespace {

constexpr const char* kOwnerKey = "desktop-dialog-owner";

std::mutex g_mutex;
std::function<std::optional<std::string>()> g_owner;
std::atomic<int> g_open{0};

void on_dialog_map(GtkWidget*, gpointer) { g_open.fetch_add(1); }

void on_dialog_unmap(GtkWidget* dialog, gpointer) {
  g_open.fetch_sub(1);
  const auto* owner = static_cast<const std::string*>(g_object_get_data(G_OBJECT(dialog), kOwnerKey));
  if (owner == nullptr) return;
  // A window manager gives the focus to whatever it picks (openbox: its own root) when a dialog goes; the window
  // the dialog came from is what the user was working in.
  if (const std::optional<Window> window = get_window(*owner)) {
    const varnel::Result<bool> visible = window->is_visible();
    if (visible && *visible) (void)window->set_focus();
  }
}

// Runs after a dialog's realize, before it is mapped: the window manager sees the owner and the layer at once.
gboolean on_realize(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
  if (count < 1) return TRUE;
  auto* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (object == nullptr || !GTK_IS_DIALOG(object)) return TRUE;
  if (g_object_get_data(object, kOwnerKey) != nullptr) return TRUE;
  std::function<std::optional<std::string>()> owner;
  {
    const std::lock_guard lock(g_mutex);
    owner = g_owner;
  }
  if (!owner) return TRUE;
  const std::optional<std::string> label = owner();
  if (!label) return TRUE;
  const std::shared_ptr<detail::WindowImpl> parent = detail::find_window_by_label(*label);
  if (!parent || parent->destroyed || parent->window == nullptr) return TRUE;
  GtkWindow* dialog = GTK_WINDOW(object);
  gtk_window_set_transient_for(dialog, GTK_WINDOW(parent->window));
  // The owner is kept above everything (overlays, the scroll HUD): the dialog must be too, or it opens under it.
  gtk_window_set_keep_above(dialog, TRUE);
  g_object_set_data_full(object, kOwnerKey, new std::string(*label),
                         [](gpointer data) { delete static_cast<std::string*>(data); });
  g_signal_connect(object, "map", G_CALLBACK(on_dialog_map), nullptr);
  g_signal_connect(object, "unmap", G_CALLBACK(on_dialog_unmap), nullptr);
  return TRUE;
}

}  // namespace

void set_dialog_owner(std::function<std::optional<std::string>()> owner) {
  const std::lock_guard lock(g_mutex);
  g_owner = std::move(owner);
}

bool owned_dialog_open() { return g_open.load() > 0; }

namespace detail {

void install_dialog_adoption() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The class must exist before its signal can be looked up.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_DIALOG));
  const guint realize = g_signal_lookup("realize", GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(realize, 0, on_realize, nullptr, nullptr);
}

}  // namespace detail
}  // namespace desktop
