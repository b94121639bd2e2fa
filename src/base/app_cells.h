#pragma once

#include <optional>

#include "desktop/app.h"

// The two process-wide set-once cells the set-up hook fills with the application handle: one read by the snip
// side (and the table's snip_finish_cancel), one by the pin side. A reader that finds its cell empty runs before
// the application is ready and skips the work that needs the handle. Thread-safe; reads take no lock.
namespace varnel {

// Fills the cell unless it is filled already (the first handle is kept). Main thread (the set-up hook).
void set_app_handle(const desktop::AppHandle& handle);
void set_pin_app_handle(const desktop::AppHandle& handle);

// The stored handle, or none before the set-up hook filled the cell. Any thread.
std::optional<desktop::AppHandle> app_handle();
std::optional<desktop::AppHandle> pin_app_handle();

// Whether the set-up hook has filled the cell read by the snip side.
inline bool application_ready() { return app_handle().has_value(); }

}  // namespace varnel
