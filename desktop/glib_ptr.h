// Owning pointers for GLib and GObject resources, so each is released by its owner's scope. Internal to
// desktop/ and its web extension; no GTK types here, which keeps it usable in the web process.
#pragma once

#include <glib-object.h>

#include <memory>

namespace desktop {

// Releases a non-null pointer with the GLib function `Release`; the deleter of the pointers below.
template <auto Release>
struct GRelease {
  template <class T>
  void operator()(T* pointer) const {
    Release(pointer);
  }
};

// One reference to a GObject (not a floating one: sink those first or hand them over).
template <class T>
using GObjectPtr = std::unique_ptr<T, GRelease<g_object_unref>>;

// Memory from g_malloc/g_new/g_strdup.
template <class T>
using GMallocPtr = std::unique_ptr<T, GRelease<g_free>>;
using GCharPtr = GMallocPtr<gchar>;

using GErrorPtr = std::unique_ptr<GError, GRelease<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, GRelease<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, GRelease<g_variant_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GRelease<g_main_loop_unref>>;

// The cells of a list whose items the list does not own.
using GListPtr = std::unique_ptr<GList, GRelease<g_list_free>>;

}  // namespace desktop
