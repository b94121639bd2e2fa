#pragma once
// A window whose page is held (WindowOptions::page_held): its input waits for the page, in order, and is handed
// over once the page's document listens and every click before the keys has come.
#include <cstdint>

#include "desktop/internal.h"

namespace desktop::detail {

// Main thread, while a held window is built, before its view: has the document say when its scripts have run.
void hear_page_listens(WebKitUserContentManager* content, std::uint64_t window_id);
// Main thread, while a held window is built: keeps the keys and pointer input that come while the page is held.
void hold_page_input(WindowImpl& window);

}  // namespace desktop::detail
