// Signs of life of watched windows' pages: a ping the page's process answers, any message from the page, the
// engine's own responsiveness, the process's end, and whether the process runs at all while it owes the answer.
// The main thread gathers them; any thread reads them.
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/glib_ptr.h"
#include "desktop/internal.h"
#include "desktop/silence_clock.h"
#include "desktop/web_process.h"
#include "desktop/window.h"

namespace desktop {
namespace {

constexpr guint kLookMs = 500;
// A loop that ran late (a busy machine) counts at most two looks of silence at once: the answer may be waiting
// behind the look that notices it.
constexpr std::chrono::milliseconds kMostPerLook{2 * kLookMs};

struct Record {
  std::string label;
  SilenceClock clock{kMostPerLook};
  bool responsive = true;
  bool gone = false;
  std::uint64_t view_generation = 0;  // answers meant for an earlier view of the window are dropped
  pid_t process = 0;                  // the page's web process as its answer names it; 0: not known
  bool shares_process = false;        // the view runs in the web process every sharing view runs in
  std::uint64_t process_cpu_ns = 0;   // the time its main thread had run at the previous look
};

// What /proc tells of a process's main thread (where its pages' scripts and its answers run): whether it can run
// (not stopped, not dead) and the nanoseconds it has run; none when the process is gone.
struct MainThread {
  bool can_run = false;
  std::uint64_t cpu_ns = 0;
};

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<MainThread> main_thread_of(pid_t pid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
  const std::optional<std::string> stat = read_text(task + "/stat");
  const std::optional<std::string> schedstat = read_text(task + "/schedstat");
  if (!stat || !schedstat) return std::nullopt;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
  const char state = (*stat)[close + 2];
  MainThread out;
  out.can_run = state != 'T' && state != 't' && state != 'Z' && state != 'X';
  std::istringstream(*schedstat) >> out.cpu_ns;
  return out;
}

// The pid a page's answer names, when it is a web process below this program (not a stranger that got the number).
bool is_our_web_process(pid_t pid) {
  const std::optional<std::string> comm = read_text("/proc/" + std::to_string(pid) + "/comm");
  if (!comm || comm->rfind("WebKitWebProces", 0) != 0) return false;
  const pid_t self = getpid();
  for (pid_t current = pid; current > 1;) {
    const std::optional<std::string> stat = read_text("/proc/" + std::to_string(current) + "/stat");
    const std::size_t close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos) return false;
    char state = 0;
    pid_t parent = 0;
    std::istringstream(stat->substr(close + 2)) >> state >> parent;
    if (parent == self) return true;
    current = parent;
  }
  return false;
}

std::mutex g_mutex;
std::map<std::uint64_t, Record> g_records;  // window id -> record; guarded by g_mutex
guint g_look_source = 0;                    // main thread only

struct PingTag {
  std::uint64_t window_id = 0;
  std::uint64_t view_generation = 0;
};

template <class F>
void with_record(std::uint64_t window_id, std::uint64_t view_generation, F f) {
  const std::lock_guard lock(g_mutex);
  const auto it = g_records.find(window_id);
  if (it != g_records.end() && it->second.view_generation == view_generation) f(it->second);
}

void on_ping_answered(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PingTag> tag(static_cast<PingTag*>(data));
  GError* raw_error = nullptr;
  const GObjectPtr<WebKitUserMessage> reply(
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  const GErrorPtr error(raw_error);
  // A page without the ping's handler is answered "unhandled" by its process: that answer shows the process alive
  // just the same. Any other failure (the process ended) is no answer.
  const bool answered = reply || (error && g_error_matches(error.get(), WEBKIT_USER_MESSAGE_ERROR,
                                                           WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE));
  if (!answered) return;
  pid_t process = 0;
  if (GVariant* params = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
      params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(t)"))) {
    guint64 named = 0;
    g_variant_get(params, "(t)", &named);
    process = static_cast<pid_t>(named);
  }
  bool learn = false;
  with_record(tag->window_id, tag->view_generation, [&](Record& r) {
    r.clock.answered();
    learn = process > 0 && r.process != process;
  });
  if (!learn || !is_our_web_process(process)) return;
  const std::optional<MainThread> main = main_thread_of(process);
  with_record(tag->window_id, tag->view_generation, [&](Record& r) {
    r.process = process;
    r.process_cpu_ns = main ? main->cpu_ns : 0;
  });
}

gboolean look(gpointer) {
  std::vector<PingTag> pings;
  std::map<pid_t, std::optional<MainThread>> processes;  // read outside the lock, once per process
  bool unknown_shared = false;
  {
    const std::lock_guard lock(g_mutex);
    if (g_records.empty()) {
      g_look_source = 0;
      return G_SOURCE_REMOVE;
    }
    for (const auto& [id, r] : g_records) {
      if (r.process > 0) processes[r.process];
      unknown_shared = unknown_shared || (r.process == 0 && r.shares_process && !r.gone);
    }
  }
  std::optional<pid_t> shared;
  std::optional<MainThread> shared_main;
  if (unknown_shared) shared = sole_web_process();
  if (shared) shared_main = main_thread_of(*shared);
  for (auto& [pid, main] : processes) main = main_thread_of(pid);
  {
    const std::lock_guard lock(g_mutex);
    const auto now = SilenceClock::Clock::now();
    for (auto& [id, r] : g_records) {
      // Watched from this look on; what it did before is not known, so this look counts no work.
      if (r.process == 0 && r.shares_process && !r.gone && shared && shared_main) {
        r.process = *shared;
        r.process_cpu_ns = shared_main->cpu_ns;
      }
      // A process that ran since the previous look is working on something (a long task on a busy machine);
      // one that is stopped, blocked or gone is not.
      bool worked = false;
      if (const auto it = processes.find(r.process); it != processes.end()) {
        worked = it->second && it->second->can_run && it->second->cpu_ns > r.process_cpu_ns;
        r.process_cpu_ns = it->second ? it->second->cpu_ns : r.process_cpu_ns;
      }
      if (r.clock.look(now, worked) && !r.gone) {
        r.clock.sent();
        pings.push_back({id, r.view_generation});
      }
    }
  }
  for (const PingTag& ping : pings) {
    const auto w = detail::find_window(ping.window_id);
    if (!w || w->destroyed) continue;
    webkit_web_view_send_message_to_page(w->view, webkit_user_message_new("desktop.ping", nullptr), nullptr,
                                         on_ping_answered, new PingTag(ping));
  }
  return G_SOURCE_CONTINUE;
}

void on_responsive_changed(GObject* view, GParamSpec*, gpointer data) {
  const auto* w = static_cast<detail::WindowImpl*>(data);
  const bool responsive = webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)) != FALSE;
  const std::lock_guard lock(g_mutex);
  const auto it = g_records.find(w->id);
  if (it == g_records.end()) return;
  it->second.responsive = responsive;
  if (responsive) it->second.clock.sign();
}

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  const auto* w = static_cast<detail::WindowImpl*>(data);
  const std::lock_guard lock(g_mutex);
  if (const auto it = g_records.find(w->id); it != g_records.end()) it->second.gone = true;
}

}  // namespace

namespace detail {

void watch_liveness(WindowImpl& w) {
  if (!w.options.watch_liveness) return;
  {
    const std::lock_guard lock(g_mutex);
    Record& r = g_records[w.id];
    r.label = w.label;
    r.clock.reset();
    r.responsive = true;
    r.gone = false;
    r.process = 0;
    r.shares_process = w.options.share_web_process;
    ++r.view_generation;
  }
  g_signal_connect(w.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_process_ended), &w);
  if (g_look_source == 0) g_look_source = g_timeout_add(kLookMs, look, nullptr);
}

void forget_liveness(std::uint64_t window_id) {
  const std::lock_guard lock(g_mutex);
  g_records.erase(window_id);
}

void note_page_sign(std::uint64_t window_id) {
  const std::lock_guard lock(g_mutex);
  if (const auto it = g_records.find(window_id); it != g_records.end()) it->second.clock.sign();
}

}  // namespace detail

std::optional<PageLiveness> page_liveness(const std::string& label) {
  const std::optional<Window> window = get_window(label);
  if (!window) return std::nullopt;
  const std::lock_guard lock(g_mutex);
  const auto it = g_records.find(window->id());
  if (it == g_records.end()) return std::nullopt;
  const Record& r = it->second;
  return PageLiveness{r.clock.silent(), r.clock.busy(), r.responsive, r.gone};
}

}  // namespace desktop
