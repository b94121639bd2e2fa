#pragma once
// Giving back cairo's shared-memory upload pools once windows are gone.

namespace desktop::detail {

// Main thread: a window was destroyed; the pools are trimmed a while after the last one.
void schedule_upload_pool_trim();

}  // namespace desktop::detail
