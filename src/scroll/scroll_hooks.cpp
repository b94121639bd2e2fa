/*
 * Keeps one process-wide set of hooks behind a mutex; callers get a copy, so hooks run without
 * this lock held.
 */
#include "src/scroll/scroll_hooks.h"

#include <mutex>

namespace varnel {
namespace {

std::mutex g_mutex;
ScrollSessionHooks g_hooks;

}  // namespace

void set_scroll_session_hooks(ScrollSessionHooks hooks) {
    const std::lock_guard lock(g_mutex);
    g_hooks = std::move(hooks);
}

ScrollSessionHooks scroll_session_hooks() {
    const std::lock_guard lock(g_mutex);
    return g_hooks;
}

}  // namespace varnel
