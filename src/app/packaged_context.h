#pragma once

#include "desktop/packaged_context.h"

namespace varnel {

// The program's packaged context for the framework: its identity, the settings window, the page policy, the
// deep-link scheme and the updater's feed and key. Never fails; callable from any thread.
desktop::PackagedContext packaged_context();

}  // namespace varnel
