/*
 * Decides from facts gathered beforehand, without asking the server; an unknown opacity or pid
 * does not exclude a window.
 */
#include "native/window_filter.h"

namespace varnel::native {

bool window_listed(const WindowFacts& w, std::uint32_t own_pid) {
  if (!w.viewable || w.input_only || w.override_redirect || w.desktop_or_dock || w.hidden) return false;
  if (w.opacity && *w.opacity == 0) return false;
  if (w.pid && *w.pid == own_pid) return false;
  return w.width > 0 && w.height > 0;
}

}  // namespace varnel::native
