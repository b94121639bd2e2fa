/*
 * Turns test events into single JSON lines and appends them to a report file. The append step
 * reads the clock, has the line and its time stamp formatted from plain arguments, and only then
 * takes the lock for the file work. That lock also guards the file's name, so the name cannot
 * change between opening and writing. The file is opened and closed for each event, so a new name
 * takes effect with the next one.
 */
#include "src/base/e2e_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "kit/logging.h"
#include "kit/posix_io.h"

namespace varnel {
namespace {

using std::chrono::system_clock;

// Held from the opening of the report file to its closing, so lines of different threads never interleave.
std::mutex g_report_lock;
// Under g_report_lock.
std::optional<std::string> g_report_file;

// The offset valid at that very instant, daylight saving included. When the conversion fails the
// time is shown as UTC, so the event still gets its line.
std::chrono::seconds local_offset(system_clock::time_point at) {
  const std::time_t t = system_clock::to_time_t(at);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::chrono::seconds{0};
  return std::chrono::seconds{local.tm_gmtoff};
}

}  // namespace

std::string rfc3339_local(system_clock::time_point at, std::chrono::seconds utc_offset) {
  const auto local = std::chrono::time_point_cast<std::chrono::nanoseconds>(at) + utc_offset;
  // Floor rounds towards the earlier day, which keeps the rest of the day non-negative before
  // 1970: one second before the epoch gives 1969-12-31 and 86399 seconds, written as 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd{day};
  const std::int64_t ns_of_day = (local - day).count();
  const std::int64_t secs = ns_of_day / 1'000'000'000;
  const std::int64_t nanos = ns_of_day % 1'000'000'000;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // The coarsest unit that loses nothing is chosen: 250000000 ns gives ".250", 1500000 ns gives
    // ".001500".
    if (nanos % 1'000'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(nanos / 1'000'000));
    else if (nanos % 1'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%06d", static_cast<int>(nanos / 1'000));
    else
      n = std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(nanos));
    out.append(buf, static_cast<std::size_t>(n));
  }
  // The sign is split off first, because the hours alone would lose it: -1800 seconds is -30
  // minutes and gives "-00:30".
  const auto offset_min = utc_offset.count() / 60;
  const auto abs_min = offset_min < 0 ? -offset_min : offset_min;
  n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_min < 0 ? '-' : '+', static_cast<int>(abs_min / 60),
                    static_cast<int>(abs_min % 60));
  out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::string e2e_report_line(const nlohmann::json& event, system_clock::time_point at, std::chrono::seconds utc_offset) {
  // nlohmann::json keeps object members in a std::map, ordered byte by byte by key.
  nlohmann::json line = nlohmann::json::object();
  line["at"] = rfc3339_local(at, utc_offset);
  // Copied after "at" is set, so the event's own "at" wins. An event that is not an object leaves
  // a line with the time alone.
  if (event.is_object())
    for (const auto& [key, value] : event.items()) line[key] = value;
  // Invalid UTF-8 is replaced, where the default handler would throw. Line feeds inside strings
  // are escaped, so an event stays on one line.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  return text;
}

void set_e2e_report_file(std::optional<std::string> path) {
  if (path && path->empty()) path.reset();
  const std::lock_guard lock(g_report_lock);
  g_report_file = std::move(path);
}

bool e2e_report_enabled() {
  const std::lock_guard lock(g_report_lock);
  return g_report_file.has_value();
}

void e2e_report_append(nlohmann::json event) {
  // Spares the formatting when no report is wanted. The lock is released again here, so the name
  // is checked once more before it is used.
  if (!e2e_report_enabled()) return;
  const auto now = system_clock::now();
  const std::string line = e2e_report_line(event, now, local_offset(now));
  event = nullptr;  // released before the file work

  std::lock_guard lock(g_report_lock);
  if (!g_report_file) return;
  const kit::UniqueFd fd(::open(g_report_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) {
    VARNEL_ERROR("varnel_app_lib::e2e_report", "e2e report append failed", kit::display("err", std::strerror(errno)));
    return;
  }
  const ssize_t written = ::write(fd.get(), line.data(), line.size());
  // Saved at once, since later library calls may change errno.
  const int write_errno = errno;
  if (written != static_cast<ssize_t>(line.size())) {
    const std::string err = written < 0 ? std::strerror(write_errno) : "short write";
    VARNEL_ERROR("varnel_app_lib::e2e_report", "e2e report append failed", kit::display("err", err));
  }
}

}  // namespace varnel
