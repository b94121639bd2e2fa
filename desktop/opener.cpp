/*
 * Launches the default application for a URL, with the display's launch context when there is a
 * display, and returns GLib's error text on failure.
 */
#include "desktop/opener.h"

#include <gtk/gtk.h>

#include "desktop/glib_ptr.h"

namespace desktop {

varnel::Status open_url(const std::string& url) {
  GAppLaunchContext* context = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) {
    context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  }
  const GObjectPtr<GAppLaunchContext> owner(context);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), context, &error)) {
    // The message is copied before g_clear_error frees it.
    std::string text = error != nullptr ? error->message : "cannot open " + url;
    g_clear_error(&error);
    return varnel::fail(std::move(text));
  }
  return varnel::ok();
}

}  // namespace desktop
