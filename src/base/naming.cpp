/*
 * Replaces patterns in a text and writes the local time as a fixed-width stamp, so that names
 * differing only in the stamp sort by time.
 */
#include "src/base/naming.h"

#include <cstdio>
#include <ctime>

namespace varnel {

std::string replace_all(std::string_view text, std::string_view pattern, std::string_view value) {
  // An empty pattern would be found at the same place again and again, and the loop would not end.
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, from)) {
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + pattern.size();
  }
  out.append(text.substr(from));
  return out;
}

LocalTime local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return {};
  // The tm fields count years from 1900 and months from 0.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string local_timestamp(const LocalTime& at) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", at.year, at.month, at.day, at.hour, at.minute, at.second);
  return buf;
}

std::string local_timestamp() { return local_timestamp(local_time_now()); }

}  // namespace varnel
