#include "desktop/window_upload_pools.h"

#include <memory>

#include <gdk/gdkx.h>
// Xlib defines Status as a macro, which collides with varnel::Status.
#undef Status

#include "desktop/glib_ptr.h"

namespace desktop::detail {
namespace {

// cairo uploads images to the X server through shared-memory pools of its own, one list per X connection, sized
// eight times the upload that made them: a full-screen 4K window leaves a 256 MiB segment with tens of MiB
// resident. cairo gives a pool back only when it finds it wholly free at one of its clean-ups, which run when a
// shared image is made or dropped; while windows keep drawing, each new upload lands in that pool first, so it
// stays for the rest of the process. A while after windows go, making and dropping one small shared image (after
// a round trip, so no upload is still in flight) runs that clean-up at a moment nothing else uses the pool.
// Pools that still hold a live image are left alone by cairo; nothing of cairo's memory is touched here.
// The next full-screen paint then touches fresh pages again (about 30 ms at 4K), so the wait keeps the pool
// through a run of captures and gives it back once the program rests.
constexpr guint kUploadPoolTrimDelayMs = 10000;
guint g_upload_pool_trim = 0;

gboolean trim_upload_pools(gpointer) {
  g_upload_pool_trim = 0;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return G_SOURCE_REMOVE;
  gdk_display_sync(display);
  // 16 x 16 x 4 bytes: large enough for cairo to place it in shared memory, too small for a shared pixmap.
  const std::unique_ptr<cairo_surface_t, GRelease<cairo_surface_destroy>> probe(
      gdk_window_create_similar_image_surface(gdk_get_default_root_window(), CAIRO_FORMAT_ARGB32, 16, 16, 1));
  return G_SOURCE_REMOVE;
}

}  // namespace

// Restarts the wait on every destroyed window, so a session closing several windows trims once, after the last.
void schedule_upload_pool_trim() {
  if (g_upload_pool_trim != 0) g_source_remove(g_upload_pool_trim);
  g_upload_pool_trim = g_timeout_add(kUploadPoolTrimDelayMs, trim_upload_pools, nullptr);
}

}  // namespace desktop::detail
