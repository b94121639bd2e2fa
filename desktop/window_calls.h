#pragma once
// How a Window handle's operations reach the window: commands go to the main thread without waiting, queries wait
// for its answer. Only for desktop/'s window modules.
#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "desktop/internal.h"
#include "desktop/main_thread.h"
#include "desktop/window.h"
#include "kit/result.h"

namespace desktop::detail {

inline varnel::Unexpected<std::string> window_not_found(const std::string& label) {
  return varnel::fail("window not found: " + label);
}

// Runs `f` on the window at once on the main thread; elsewhere posts it there and answers success.
template <class F>
varnel::Status command(const Window& w, F f) {
  if (is_main_thread()) {
    auto impl = find_window(w.id());
    if (!impl) return window_not_found(w.label());
    return f(*impl);
  }
  if (!w.exists()) return window_not_found(w.label());
  bool posted = post([id = w.id(), f]() mutable {
    if (auto impl = find_window(id)) (void)f(*impl);
  });
  if (!posted) return varnel::fail("the event loop is not running");
  return varnel::ok();
}

// Runs `f` on the window on the main thread and waits for its answer.
template <class T, class F>
varnel::Result<T> query(const Window& w, F f) {
  auto answer = post_and_wait([id = w.id(), label = w.label(), f]() -> varnel::Result<T> {
    auto impl = find_window(id);
    if (!impl) return window_not_found(label);
    return f(*impl);
  });
  if (!answer) return varnel::fail("the event loop is not running");
  return std::move(*answer);
}

inline int scale_of(const WindowImpl& w) { return gtk_widget_get_scale_factor(w.window); }

inline GdkWindow* gdk_of(const WindowImpl& w) { return gtk_widget_get_window(w.window); }

}  // namespace desktop::detail
