/*
 * Turns log events into lines of text and appends them to one file per UTC day. An event passes
 * the directive filter, is formatted on the calling thread and enters a bounded queue; one writer
 * thread takes the queue in batches and picks the day's file before writing. Both the Logger
 * object and the process-wide functions run on the same Core state, built by make_core before its
 * writer starts. The process-wide functions reach it through g_core, which stays null until set-up
 * has succeeded, so earlier events are discarded.
 */
#include "kit/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/posix_io.h"
#include "kit/thread.h"
#include "kit/utf8.h"

namespace varnel::kit {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr std::string_view kBaseName = "app";
constexpr std::string_view kLoggingTarget = "mabrel::logging";
// 93599 seconds, or 25:59:59; make_core replaces an offset beyond this in either direction with
// zero.
constexpr std::chrono::seconds kMaxOffset{25 * 3600 + 59 * 60 + 59};

class SystemLogClock final : public LogClock {
 public:
  system_clock::time_point now() const override { return system_clock::now(); }
  std::optional<std::chrono::seconds> utc_offset(system_clock::time_point at) const override {
    const std::time_t t = system_clock::to_time_t(at);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    return std::chrono::seconds{local.tm_gmtoff};
  }
};

// An empty target is a prefix of every target, which is how a bare level becomes the default.
struct Directive {
  std::string target;
  int level = 0;  // most verbose admitted level; 0 switches the target off
};

// Relies on the enum values 1 to 5 matching the numbers parse_level returns; a larger rank is more
// verbose.
int level_rank(LogLevel level) { return static_cast<int>(level); }

// Ignores case. The empty result matters to parse_filter, which then takes a bare word for a
// target name.
std::optional<int> parse_level(std::string_view word) {
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "off") return 0;
  if (lower == "error") return 1;
  if (lower == "warn") return 2;
  if (lower == "info") return 3;
  if (lower == "debug") return 4;
  if (lower == "trace") return 5;
  return std::nullopt;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// "target=level" directives; a bare level applies to every target, a bare target admits all its levels.
std::vector<Directive> parse_filter(std::string_view filter) {
  std::vector<Directive> out;
  while (!filter.empty()) {
    const std::size_t comma = filter.find(',');
    const std::string_view item = trim_ascii(filter.substr(0, comma));
    // Without a further comma the rest becomes empty, which ends the loop after this item.
    filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // "warn,net" gives {"", 2} and {"net", 5}.
      if (auto level = parse_level(item))
        out.push_back({"", *level});
      else
        out.push_back({std::string(item), 5});
      continue;
    }
    // A directive whose level is unknown is left out without an error: "net=loud" adds nothing.
    if (auto level = parse_level(trim_ascii(item.substr(eq + 1))))
      out.push_back({std::string(trim_ascii(item.substr(0, eq))), *level});
  }
  return out;
}

// Names are padded to five characters so that the targets line up in the file.
const char* level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return " WARN";
    case LogLevel::Info:
      return " INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "?????";
}

std::int64_t utc_day(system_clock::time_point at) {
  // Floor rather than truncation, so an instant just before 1970 falls on day -1 and not on day 0.
  const auto days = std::chrono::floor<std::chrono::days>(at).time_since_epoch().count();
  return days;
}

std::string date_text(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

void append_hex_escape(std::string& out, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", value);
  out += buf;
}

// Decodes one character of valid UTF-8 at pos (advancing it); invalid bytes come back as themselves.
char32_t next_char(std::string_view s, std::size_t& pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  // The lead byte gives the length and its low bits start the value; each further byte adds six
  // bits. E2 80 A8 has length 3 and goes 0x2, 0x80, 0x2028.
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  if (pos + len > s.size()) len = 1;
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t i = 1; i < len; ++i) v = (v << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += len;
  return v;
}

// Besides the ASCII and C1 controls this covers U+2028 and U+2029, which some viewers show as line
// breaks.
bool is_line_or_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Escapes control characters; `quote` also escapes '"' and '\' (text field values).
std::string escape(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size() + 2);
  const bool valid = is_valid_utf8(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = valid ? next_char(text, pos) : static_cast<unsigned char>(text[pos++]);
    if (!valid && c >= 0x80) {
      append_hex_escape(out, c);  // a stray byte: shown, never passed raw into the file
      continue;
    }
    // Inside the switch, continue goes on to the next character, while break leads to the check
    // below that copies or escapes it.
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '"':
        if (quote) {
          out += "\\\"";
          continue;
        }
        break;
      case '\\':
        if (quote) {
          out += "\\\\";
          continue;
        }
        break;
      default:
        break;
    }
    if (is_line_or_control(c))
      append_hex_escape(out, static_cast<unsigned>(c));
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

// O_APPEND without O_TRUNC keeps the lines of an earlier run on the same day; O_CLOEXEC keeps the
// descriptor out of programs started by exec.
int open_append(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666); }

}  // namespace

// The fields down to before_write are set by make_core before the writer starts and not changed
// afterwards, so enabled() reads them without the lock. The mutex guards queue, stop and writing.
struct Logger::Core {
  fs::path dir;
  std::vector<Directive> directives;
  // The most verbose level of all directives, a quick way to refuse. It is 0 for an empty filter,
  // which refuses everything because ranks start at 1.
  int max_level = 0;
  std::shared_ptr<const LogClock> clock;
  std::chrono::seconds offset{0};
  std::size_t capacity = 0;
  std::function<void()> before_write;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::string> queue;
  bool stop = false;
  // True while a batch has left the queue but is still being written; without it flush() would
  // take the empty queue for finished work.
  bool writing = false;
  std::atomic<std::uint64_t> dropped{0};

  // Writer thread only.
  UniqueFd fd;
  std::int64_t day = 0;

  // The longest matching prefix decides, and the first one on a tie. With
  // "net=warn,net::http=debug", a debug event for "net::http::client" passes (4 <= 4), while an
  // info event for "net::dns" does not (3 > 2). The match is plain text, so "net" also covers
  // "network".
  bool enabled(LogLevel level, std::string_view target) const {
    const int rank = level_rank(level);
    if (rank > max_level) return false;
    const Directive* best = nullptr;
    for (const auto& d : directives)
      if (target.starts_with(d.target) && (best == nullptr || d.target.size() > best->target.size())) best = &d;
    return best != nullptr && rank <= best->level;
  }

  void push(std::string line) {
    {
      std::lock_guard lock(mutex);
      // Lines in the batch the writer has already taken do not count towards the capacity.
      if (queue.size() >= capacity) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      queue.push_back(std::move(line));
    }
    // Notified after the lock is released, so the woken writer does not run straight into a held
    // mutex.
    wake.notify_one();
  }

  // Before every line: at or after the next UTC midnight, move to the new day's file.
  void switch_day_if_needed() {
    const std::int64_t today = utc_day(clock->now());
    // Compares for equality, so a clock set back to an earlier day switches files as well.
    if (today == day) return;
    const fs::path path = dir / daily_log_file_name(system_clock::time_point{std::chrono::days{today}});
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Opened into a second descriptor first, so that a failure leaves the current file in use.
    UniqueFd next(open_append(path));
    if (!next) {
      std::fprintf(stderr, "varnel: cannot open log file %s: %s\n", path.c_str(), std::strerror(errno));
      day = today;  // keep the old file until the next midnight, then try again
      return;
    }
    fd = std::move(next);
    day = today;
  }

  void record(LogLevel level, std::string_view target, std::string_view message,
              std::initializer_list<LogField> fields) {
    if (!enabled(level, target)) return;
    // The time is taken before the line is queued, so lines from different threads can stand
    // slightly out of time order.
    push(format_log_line(clock->now(), offset, level, target, message, fields));
  }

  bool flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, limit, [&] { return queue.empty() && !writing; });
  }

  // Takes the shared pointer by value: the running thread keeps the state alive even when nobody
  // else holds it.
  static void run(std::shared_ptr<Core> core) {
    std::deque<std::string> batch;
    for (;;) {
      {
        std::unique_lock lock(core->mutex);
        // Reaching this point means the previous batch is done; flush() callers are woken to check
        // again.
        core->writing = false;
        core->idle.notify_all();
        core->wake.wait(lock, [&] { return core->stop || !core->queue.empty(); });
        // Stop wins over lines still queued, but a batch already taken is written to its end
        // first.
        if (core->stop) return;
        // Swapping with the empty batch takes all lines at once, so recording threads are not held
        // up by file writes. It depends on the clear() at the end of the loop.
        batch.swap(core->queue);
        core->writing = true;
      }
      for (auto& line : batch) {
        // The hook runs before the clock is read, so a day change it causes already applies to
        // this line.
        if (core->before_write) core->before_write();
        core->switch_day_if_needed();
        (void)write_all(core->fd.get(), line);  // on failure the lines are lost; the writer goes on
      }
      batch.clear();
    }
  }
};

LogField field(std::string_view name, std::string_view text) {
  return LogField{name, "\"" + escape(text, true) + "\""};
}
LogField field(std::string_view name, const fs::path& path) { return field(name, std::string_view(path.native())); }
LogField field(std::string_view name, bool value) { return LogField{name, value ? "true" : "false"}; }
LogField display(std::string_view name, std::string_view shown) { return LogField{name, escape(shown, false)}; }

std::shared_ptr<const LogClock> system_log_clock() {
  static const auto kClock = std::make_shared<const SystemLogClock>();
  return kClock;
}

std::string format_log_line(system_clock::time_point at, std::chrono::seconds offset, LogLevel level,
                            std::string_view target, std::string_view message, std::initializer_list<LogField> fields) {
  // The shifted time gives both date and hour: 23:30 UTC with an offset of 3600 seconds is written
  // as 00:30 of the next day, though the file is named by the UTC date.
  const auto local = at + offset;
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(local - day).count();
  char time[32];
  // For 45296789 ms this gives 12:34:56.789.
  std::snprintf(time, sizeof time, " %02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  std::string line = date_text(day);
  line += time;
  line += ' ';
  line += level_text(level);
  line += ' ';
  line += target;
  line += ": ";
  // Target and message go in unchanged; text that may hold line breaks has to pass through
  // escape_log_text first, as log_frontend does.
  line += message;
  for (const auto& f : fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  line += '\n';
  return line;
}

std::string daily_log_file_name(system_clock::time_point at, std::chrono::seconds offset) {
  return std::string(kBaseName) + ".log." + date_text(std::chrono::floor<std::chrono::days>(at + offset));
}

// Judges the text after the last dot, or the whole name when there is none, which must be three
// groups of digits joined by dashes. Whatever does not parse is not expired.
bool log_entry_expired(std::string_view name, system_clock::time_point now) {
  if (!is_valid_utf8(name)) return false;
  const std::size_t dot = name.rfind('.');
  std::string_view date = dot == std::string_view::npos ? name : name.substr(dot + 1);
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dash = date.find('-');
    const std::string_view piece = date.substr(0, dash);
    if (piece.empty()) return false;
    for (char c : piece)
      if (c < '0' || c > '9') return false;
    // Nine digits fit an int, so the conversion cannot overflow.
    if (piece.size() > 9) return false;
    std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    if (i < 2) {
      if (dash == std::string_view::npos) return false;
      date = date.substr(dash + 1);
    } else if (dash != std::string_view::npos) {
      return false;
    }
  }
  const int year = parts[0], month = parts[1], mday = parts[2];
  if (year < 1 || year > 9999 || month < 1 || month > 12 || mday < 1 || mday > 31) return false;
  // Days are counted from the first of the month, so a 30 February rolls into March.
  const std::chrono::sys_days first{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                                    std::chrono::day{1}};
  const std::int64_t entry_day = first.time_since_epoch().count() + (mday - 1);
  // A clock set before 1970 counts as day 0.
  const std::int64_t today = std::max<std::int64_t>(0, utc_day(now));
  // An entry of 1 March is kept on 15 March (14 days) and expires on 16 March (15 days). A future
  // date gives a negative age and is kept.
  return today - entry_day > 14;
}

void sweep_old_logs(const fs::path& dir, system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // Removed as a file: a folder of such a name fails to unlink and stays.
    if (log_entry_expired(it->path().filename().native(), now)) ::unlink(it->path().c_str());
  }
}

Logger::Logger(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

namespace {

// Builds the state of one set-up and opens the daily file of the current UTC date; no thread yet.
Result<std::shared_ptr<Logger::Core>> make_core(Logger::Options options) {
  auto core = std::make_shared<Logger::Core>();
  core->dir = options.dir;
  core->directives = parse_filter(options.filter);
  for (const auto& d : core->directives) core->max_level = std::max(core->max_level, d.level);
  core->clock = options.clock ? options.clock : system_log_clock();
  // With a capacity of zero push() would drop every line.
  core->capacity = std::max<std::size_t>(1, options.queue_capacity);
  core->before_write = std::move(options.before_write);

  std::error_code ec;
  fs::create_directories(core->dir, ec);
  // One reading serves both the file name and the day, so the two agree even at midnight.
  const auto now = core->clock->now();
  const fs::path first = core->dir / daily_log_file_name(now);
  core->fd.reset(open_append(first));
  if (!core->fd)
    return fail("initializing rolling file appender failed: " + first.string() + ": " + std::strerror(errno));
  core->day = utc_day(now);

  const auto offset = core->clock->utc_offset(now);
  // Read once: line times keep this offset for the life of the set-up, also across a daylight
  // saving change. An unknown or out-of-range offset means UTC.
  core->offset = offset && *offset >= -kMaxOffset && *offset <= kMaxOffset ? *offset : std::chrono::seconds{0};
  return core;
}

}  // namespace

Result<std::unique_ptr<Logger>> Logger::start(Options options) {
  auto core = make_core(std::move(options));
  if (!core) return fail(std::move(core).error());
  // The constructor is private, so make_unique cannot be used here.
  std::unique_ptr<Logger> logger(new Logger(*core));
  try {
    logger->m_writer = std::thread(&Core::run, *core);
  } catch (const std::system_error& e) {
    return fail(std::string("initializing rolling file appender failed: writer thread: ") + e.what());
  }
  return logger;
}

Logger::~Logger() {
  {
    std::lock_guard lock(m_core->mutex);
    // Set under the mutex, so the writer cannot miss it between checking its condition and going
    // to sleep.
    m_core->stop = true;
  }
  m_core->wake.notify_all();
  // Not joinable when start() failed to create the thread and the half-built logger is destroyed.
  if (m_writer.joinable()) m_writer.join();
}

bool Logger::enabled(LogLevel level, std::string_view target) const { return m_core->enabled(level, target); }

void Logger::record(LogLevel level, std::string_view target, std::string_view message,
                    std::initializer_list<LogField> fields) {
  m_core->record(level, target, message, fields);
}

bool Logger::flush(std::chrono::milliseconds limit) { return m_core->flush(limit); }

std::uint64_t Logger::dropped() const { return m_core->dropped.load(std::memory_order_relaxed); }

namespace {

// The process-wide set-up. Its writer thread is detached and holds its own reference to the state, so the state
// outlives static destruction and threads that still record while the process exits stay safe.
std::mutex g_init_mutex;
bool g_initialized = false;
// Not an owner. The writer's reference keeps the target alive: stop is set only by ~Logger, and
// this state has no Logger, so its run() loop does not end.
std::atomic<Logger::Core*> g_core{nullptr};
std::terminate_handler g_previous_terminate = nullptr;

// Touches the file of the local date, whereas lines go to the UTC one. At 20:00 UTC on 1 March
// with an offset of +10 hours it creates the file for 2 March. Existing content stays.
void create_today_file(const fs::path& dir, const LogClock& clock) {
  const auto now = clock.now();
  const auto offset = clock.utc_offset(now).value_or(std::chrono::seconds{0});
  const UniqueFd created(open_append(dir / daily_log_file_name(now, offset)));
}

// Rethrowing the current exception is the way to reach its text. A terminate handler must not
// return, hence the abort in case the previous handler does.
[[noreturn]] void log_panic() {
  std::string description = "terminate called";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      description = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      description = "uncaught exception of unknown type";
    }
  }
  log_event(LogLevel::Error, kLoggingTarget, "panic: " + description);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

Status init_logging_with(Logger::Options options) {
  const auto clock = options.clock ? options.clock : system_log_clock();
  std::error_code ec;
  fs::create_directories(options.dir, ec);
  create_today_file(options.dir, *clock);

  std::lock_guard lock(g_init_mutex);
  if (g_initialized) return ok();
  g_initialized = true;

  sweep_old_logs(options.dir, clock->now());
  // Hands the resolved clock on, so the sweep and the writer go by the same time source.
  options.clock = clock;
  auto core = make_core(std::move(options));
  if (!core) return fail(std::move(core).error());
  if (Status started = spawn_detached("log-writer", [writer = *core] { Logger::Core::run(writer); }); !started) {
    return fail("initializing rolling file appender failed: writer thread: " + started.error());
  }
  // Published after the writer has started; the release store pairs with the acquire loads, so
  // other threads see a complete state. It must come before the start event below, which would
  // otherwise be discarded.
  g_core.store(core->get(), std::memory_order_release);
  g_previous_terminate = std::set_terminate(log_panic);
  log_event(LogLevel::Info, kLoggingTarget, "app start", {display("version", "0.1.1")});
  return ok();
}

Status init_logging(const fs::path& log_dir, std::string_view filter) {
  return init_logging_with(Logger::Options{log_dir, std::string(filter), nullptr, 128000, nullptr});
}

bool log_enabled(LogLevel level, std::string_view target) {
  const Logger::Core* core = g_core.load(std::memory_order_acquire);
  return core != nullptr && core->enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  if (Logger::Core* core = g_core.load(std::memory_order_acquire)) core->record(level, target, message, fields);
}

std::string escape_log_text(std::string_view text) { return escape(text, false); }

void log_frontend(std::string_view page_text) {
  // Checked first to spare the escaping of page text that the filter would refuse.
  if (!log_enabled(LogLevel::Info, kFrontendTarget)) return;
  log_event(LogLevel::Info, kFrontendTarget, escape_log_text(page_text));
}

bool flush_logging(std::chrono::milliseconds limit) {
  Logger::Core* core = g_core.load(std::memory_order_acquire);
  // Without a set-up nothing is queued, so the answer is true.
  return core == nullptr || core->flush(limit);
}

}  // namespace varnel::kit
