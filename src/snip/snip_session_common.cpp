/*
 * Looks up the application's managed objects afresh on each call and caches nothing, so a caller
 * that runs before they are managed can simply ask again later.
 */
#include "src/snip/snip_session_common.h"

#include <cstdio>
#include <cstdlib>

#include "desktop/app.h"
#include "src/base/app_cells.h"
#include "src/base/config.h"

namespace varnel {

std::shared_ptr<SnipStateHolder> managed_snip_holder() { return desktop::AppHandle{}.state<SnipStateHolder>(); }

Settings snip_current_settings() {
  if (const auto state = desktop::AppHandle{}.state<AppState>()) return settings_snapshot(*state);
  return default_settings();
}

void snip_abort(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace varnel
