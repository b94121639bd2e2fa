#pragma once

// The small text services of file naming: replacing every occurrence of a pattern and the local date and time in
// the "{timestamp}" form. Pure except where noted.

#include <string>
#include <string_view>

namespace varnel {

// The text with every occurrence of `pattern` replaced by `value`, left to right; replaced text is never searched
// again. An empty pattern changes nothing.
std::string replace_all(std::string_view text, std::string_view pattern, std::string_view value);

// A local date and time, read once where several names must show the same instant.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;   // 0-23
  int minute = 0;
  int second = 0;
};

// The local time now (localtime_r); the epoch when the system cannot tell. Any thread.
LocalTime local_time_now();

// yyyyMMdd-HHmmss, every part zero-padded: the value put in place of "{timestamp}".
std::string local_timestamp(const LocalTime& at);
// The same for the local time now. Any thread.
std::string local_timestamp();

}  // namespace varnel
