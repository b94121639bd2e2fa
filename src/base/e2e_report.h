#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace varnel {

// The test report's file, set once at start by the composition root (the E2E_REPORT hook); none or an empty name:
// no report. Any thread.
void set_e2e_report_file(std::optional<std::string> path);
// True while a report file is set. Any thread.
bool e2e_report_enabled();

// Appends one event to the test report (nothing without a report file): one compact JSON line, members sorted by key,
// with the local RFC 3339 time under "at" unless the event has its own. A failed write is logged ("e2e report append
// failed") and otherwise ignored. Any thread; its lock is innermost.
void e2e_report_append(nlohmann::json event);

// The line written for `event` at `at` in a zone `utc_offset` east of UTC, line feed included.
std::string e2e_report_line(const nlohmann::json& event, std::chrono::system_clock::time_point at,
                            std::chrono::seconds utc_offset);

// RFC 3339 local time: YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits when non-zero, then +HH:MM.
std::string rfc3339_local(std::chrono::system_clock::time_point at, std::chrono::seconds utc_offset);

}  // namespace varnel
