#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "src/sync/sync_services.h"

// The answers of the sync page commands, members in their fixed order. Pure; any thread.
namespace varnel {

// The answer of sync: uploaded, skipped, failed, error (left out when none), finishedAt.
nlohmann::ordered_json pass_summary_json(const PassSummary& summary);
// The answer of sync_status: phase, last (left out before the first pass; its error null when none), config,
// hasPassword, failedPending, unstored, storeError, setAside ({blobs, index, folder}, or null).
nlohmann::ordered_json sync_status_json(const SyncStatus& status);
// The answer of sync_history: the records in the given order; each error left out when none.
nlohmann::ordered_json sync_history_json(const std::vector<HistoryRecord>& history);

}  // namespace varnel
