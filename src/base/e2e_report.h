#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace varnel {

// Appends one event to the test report named by E2E_REPORT (as test_hooks() read it; nothing when it is unset or
// empty): one compact JSON line, members sorted by key, with the local RFC 3339 time under "at" unless the event
// has its own. A failed write is logged ("e2e report append failed") and otherwise ignored. Any thread; its lock
// is innermost.
void e2e_report_append(nlohmann::json event);

// The line written for `event` at `at` in a zone `utc_offset` east of UTC, line feed included.
std::string e2e_report_line(const nlohmann::json& event, std::chrono::system_clock::time_point at,
                            std::chrono::seconds utc_offset);

// RFC 3339 local time: YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits when non-zero, then +HH:MM.
std::string rfc3339_local(std::chrono::system_clock::time_point at, std::chrono::seconds utc_offset);

}  // namespace varnel
