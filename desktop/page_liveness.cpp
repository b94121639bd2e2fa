// Signs of life of watched windows' pages: a ping the page's process answers, any message from the page, the
// engine's own responsiveness and the process's end. The main thread gathers them; any thread reads them.
#include <map>
#include <memory>
#include <mutex>

#include "desktop/glib_ptr.h"
#include "desktop/internal.h"
#include "desktop/silence_clock.h"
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
};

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
  with_record(tag->window_id, tag->view_generation, [](Record& r) { r.clock.answered(); });
}

gboolean look(gpointer) {
  std::vector<PingTag> pings;
  {
    const std::lock_guard lock(g_mutex);
    if (g_records.empty()) {
      g_look_source = 0;
      return G_SOURCE_REMOVE;
    }
    const auto now = SilenceClock::Clock::now();
    for (auto& [id, r] : g_records) {
      if (r.clock.look(now) && !r.gone) {
        r.clock.sent();
        pings.push_back({id, r.view_generation});
      }
    }
  }
  for (const PingTag& ping : pings) {
    const auto w = detail::find_window(ping.window_id);
    if (!w || w->destroyed) continue;
    webkit_web_view_send_message_to_page(w->view, webkit_user_message_new("varnel.ping", nullptr), nullptr,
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
  return PageLiveness{r.clock.silent(), r.responsive, r.gone};
}

}  // namespace desktop
