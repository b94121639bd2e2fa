#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/page_records.h"
#include "src/snip/snip_services.h"
#include "src/sync/sync_services.h"

// The answers the page-command table writes itself, members in their fixed order. Pure; any thread.
namespace varnel {

// {"x","y","width","height"}.
nlohmann::ordered_json rect_json(const Rect& rect);
// The answer of snip_get_frozen.
nlohmann::ordered_json frozen_screen_json(const FrozenScreen& screen);
// The answer of sync: uploaded, skipped, failed, error (left out when none), finishedAt.
nlohmann::ordered_json pass_summary_json(const PassSummary& summary);
// The answer of sync_status: phase, last (left out before the first pass; its error null when none), config,
// hasPassword.
nlohmann::ordered_json sync_status_json(const SyncStatus& status);
// The answer of sync_history: the records in the given order; each error left out when none.
nlohmann::ordered_json sync_history_json(const std::vector<HistoryRecord>& history);

// Compact JSON text of an answer; an error (the writer's text) when a string in it is not valid UTF-8.
Result<std::string> answer_text(const nlohmann::ordered_json& value);
Result<std::string> answer_text(const nlohmann::json& value);

}  // namespace varnel
