#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "kit/result.h"

namespace varnel::kit {

// From most to least severe.
enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// One named field of an event, its value already rendered as it appears in the line.
struct LogField {
  std::string_view name;  // must outlive the recording call; a literal in practice
  std::string value;
};

// A text value: written in double quotes with escapes for quotes, backslashes and control characters.
LogField field(std::string_view name, std::string_view text);
inline LogField field(std::string_view name, const char* text) { return field(name, std::string_view(text)); }
inline LogField field(std::string_view name, const std::string& text) { return field(name, std::string_view(text)); }
LogField field(std::string_view name, const std::filesystem::path& path);
LogField field(std::string_view name, bool value);
template <class T, class = std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
LogField field(std::string_view name, T value) {
  return LogField{name, std::to_string(value)};
}
// A value written as it displays, without quotes (numbers, error descriptions).
LogField display(std::string_view name, std::string_view shown);

// Where the logging facility reads the time: a port so tests can fix the clock and the time zone.
class LogClock {
 public:
  virtual ~LogClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // The system time zone's offset from UTC at that instant (east positive); nullopt when unknown.
  virtual std::optional<std::chrono::seconds> utc_offset(std::chrono::system_clock::time_point at) const = 0;
};

// The real clock and the process's time zone (localtime_r). Thread-safe.
std::shared_ptr<const LogClock> system_log_clock();

// One logging set-up: filter, line formatter and a daily file written by one writer thread behind a bounded
// queue. Thread-safe: any thread records; the destructor stops the writer (lines still queued are lost unless
// flush() ran first) and must not race with recording on other threads.
class Logger {
 public:
  struct Options {
    std::filesystem::path dir;
    std::string filter;                     // "target=level,target=level"
    std::shared_ptr<const LogClock> clock;  // null: the system clock
    std::size_t queue_capacity = 128000;    // lines; a full queue drops the newest line
    std::function<void()> before_write;     // test seam: runs on the writer thread before each line
  };

  // Creates the folder, opens the daily file of the current UTC date and starts the writer; the error text
  // begins "initializing rolling file appender failed". Does not sweep old files (see sweep_old_logs).
  static Result<std::unique_ptr<Logger>> start(Options options);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Cheap check made before any formatting: the filter admits this target at this level.
  bool enabled(LogLevel level, std::string_view target) const;
  // Formats the line on the calling thread and queues it without waiting; dropped when the queue is full.
  void record(LogLevel level, std::string_view target, std::string_view message,
              std::initializer_list<LogField> fields);
  // Waits until every queued line is written or the limit passes; true when everything was written.
  bool flush(std::chrono::milliseconds limit);
  // Lines dropped because the queue was full.
  std::uint64_t dropped() const;

  struct Core;

 private:
  explicit Logger(std::shared_ptr<Core> core);
  std::shared_ptr<Core> m_core;
  std::thread m_writer;
};

// The line exactly as written to the file, line feed included. `offset` is the fixed UTC offset of line times.
std::string format_log_line(std::chrono::system_clock::time_point at, std::chrono::seconds offset, LogLevel level,
                            std::string_view target, std::string_view message, std::initializer_list<LogField> fields);

// "app.log." followed by the UTC (or given offset) date of `at` as YYYY-MM-DD.
std::string daily_log_file_name(std::chrono::system_clock::time_point at,
                                std::chrono::seconds offset = std::chrono::seconds{0});

// True when an entry of this name is old enough for the start-up sweep at `now` (dated 15 or more UTC days back).
bool log_entry_expired(std::string_view name, std::chrono::system_clock::time_point now);
// Removes every expired entry of `dir`; failures are ignored.
void sweep_old_logs(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);

// Process-wide set-up, once per process: creates the folder and today's (local date) file, sweeps old files,
// starts the writer and installs the filter. A later call only repeats the folder and file creation. An error
// (folder or daily file unusable, writer not started) is fatal to the start and returned for the caller to end
// the process with. Main thread.
Status init_logging(const std::filesystem::path& log_dir, std::string_view filter);
Status init_logging_with(Logger::Options options);

// Any thread. Events recorded before init_logging, or in a process that never calls it, go nowhere.
bool log_enabled(LogLevel level, std::string_view target);
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

// Records page text at info under the target "frontend"; line breaks and control characters are escaped so a
// page cannot forge or split log lines.
void log_frontend(std::string_view page_text);
// The escaping log_frontend applies: "\n", "\r", "\t" and "\u{..}" for other control characters.
std::string escape_log_text(std::string_view text);

// For an orderly exit: waits at most `limit` for the queued lines to reach the file. True when all were written.
bool flush_logging(std::chrono::milliseconds limit);

// The filter text the application starts logging with.
// The sync engine's warnings reach the file too (failed attempts, an outbox that could not be written so uploads are
// held in memory only, an outbox refused because another process holds it): nothing else tells the user of them.
// Its routine events stay out.
inline constexpr std::string_view kAppLogFilter = "varnel_app_lib=info,frontend=info,mabrel::sync_engine=warn";
inline constexpr std::string_view kFrontendTarget = "frontend";

}  // namespace varnel::kit

// Records an event when the filter admits it; the fields are built only then. Usage:
//   VARNEL_WARN("varnel_app_lib::config", "config write failed", kit::field("err", text));
#define VARNEL_LOG(level, target, message, ...)                              \
  do {                                                                       \
    if (::varnel::kit::log_enabled((level), (target)))                       \
      ::varnel::kit::log_event((level), (target), (message), {__VA_ARGS__}); \
  } while (false)
#define VARNEL_ERROR(target, message, ...) \
  VARNEL_LOG(::varnel::kit::LogLevel::Error, target, message __VA_OPT__(, ) __VA_ARGS__)
#define VARNEL_WARN(target, message, ...) \
  VARNEL_LOG(::varnel::kit::LogLevel::Warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define VARNEL_INFO(target, message, ...) \
  VARNEL_LOG(::varnel::kit::LogLevel::Info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define VARNEL_DEBUG(target, message, ...) \
  VARNEL_LOG(::varnel::kit::LogLevel::Debug, target, message __VA_OPT__(, ) __VA_ARGS__)
