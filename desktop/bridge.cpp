/*
 * Carries calls, answers, events and hooks between web pages and the native program over WebKit
 * user messages. A page's call arrives in on_user_message and joins its window's inbound queue;
 * drain passes calls in arrival order to dispatch_call, which checks access and runs a framework
 * operation or the application's handler. The call's Responder settles at most once and posts the
 * answer to the main thread, which drops it if the window has changed document meanwhile. Long
 * texts and byte buffers travel as file descriptors. Queues, subscriptions and kept events belong
 * to the main thread; the operation registry has its own lock.
 */
#include "desktop/bridge.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/glib_ptr.h"
#include "desktop/internal.h"
#include "desktop/json_text.h"
#include "desktop/main_thread.h"
#include "desktop/task_pool.h"

namespace desktop {
namespace detail {

// Texts and arguments from this size on travel in a sealed memfd instead of inside the message.
constexpr std::size_t kLargeMessage = 32 * 1024;

// Writes `text` and a terminating NUL into a sealed memfd; an invalid fd on failure.
UniqueFd text_to_memfd(const std::string& text) {
  // Sealing must be allowed at creation, or the later F_ADD_SEALS is refused. The write covers
  // size() + 1 bytes: a text of 40000 bytes makes a file of 40001, while the message carries 40000
  // as the size.
  UniqueFd fd(memfd_create("desktop-ipc", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd || !varnel::kit::write_all(fd.get(), std::string_view(text.c_str(), text.size() + 1))) return UniqueFd();
  // Sealed only after the write, because F_SEAL_WRITE ends all writing. From here on no holder of
  // the fd can change or resize the memory, and F_SEAL_SEAL fixes the set of seals itself.
  fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

// Reads `size` bytes from the start of an fd sent by a web process (copied: the sender could still change it).
std::optional<std::string> read_fd_text(int fd, std::uint64_t size) {
  // The size is the sender's claim, so it is bounded before memory is reserved for it: 2147483648
  // bytes still pass, one more is refused.
  if (size > (std::uint64_t{1} << 31)) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    // pread names its own offset, so a file position shared with the sender plays no part. A short
    // read moves done forward and the loop asks for the rest.
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the file ends before the claimed size; failing here avoids returning a text
    // with a tail of NUL bytes.
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// What an answer needs to find its way back, copied from the window and the call so that neither
// has to exist any longer. page_generation tells the asking document from a later one in the same
// window. Whoever first exchanges settled to true is the one that may answer.
struct ReplySink {
  std::uint64_t window_id = 0;
  std::uint64_t page_generation = 0;
  std::uint64_t call_id = 0;
  std::string command;
  std::atomic<bool> settled{false};
};

namespace {

// Guards g_operations. It is held just for a look-up or an insertion and never while an operation
// runs, so an operation may itself register another.
std::mutex g_operations_mutex;
std::map<std::string, FrameworkOperation, std::less<>> g_operations;

// Sends without a callback, so a failed delivery goes unnoticed here. The call takes over the
// floating message, which callers therefore must not unref.
void send_to_page(WindowImpl& w, WebKitUserMessage* message) {
  webkit_web_view_send_message_to_page(w.view, message, nullptr, nullptr, nullptr);
}

// Gathers an answer's text in memory and moves it into a sealed memfd once it is large, so a long string goes
// from the value straight into shared memory without an intermediate copy.
class Spill {
 public:
  // Small answers stay in m_text. With 30000 bytes held, a piece of 3000 would make 33000, which
  // is not below 32768: the memfd is created, the 30000 bytes are moved into it, and the last line
  // writes the piece. Later pieces go straight to the fd. m_size counts every piece wherever it
  // ends up.
  void add(std::string_view piece) {
    m_size += piece.size();
    if (m_fd.get() < 0) {
      if (m_failed || m_text.size() + piece.size() < kLargeMessage) {
        m_text.append(piece);
        return;
      }
      m_fd = UniqueFd(memfd_create("desktop-ipc", MFD_CLOEXEC | MFD_ALLOW_SEALING));
      if (m_fd.get() < 0 || !varnel::kit::write_all(m_fd.get(), m_text)) {
        // Without shared memory the text stays in m_text for good; m_failed prevents a new attempt
        // with each further piece.
        m_fd.reset();
        m_failed = true;
        m_text.append(piece);
        return;
      }
      m_text.clear();
    }
    // m_text is already empty at this point, so a failed write cannot fall back to memory; the
    // flag makes finish report it.
    if (!varnel::kit::write_all(m_fd.get(), piece)) m_write_failed = true;
  }
  // Ends the text; false when the shared memory could not be written.
  bool finish() {
    if (m_fd.get() < 0) return true;
    // The closing byte is written but not counted in size(), the same layout as text_to_memfd
    // gives.
    if (m_write_failed || !varnel::kit::write_all(m_fd.get(), std::string_view("", 1))) return false;
    fcntl(m_fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return true;
  }
  std::string& text() { return m_text; }
  UniqueFd& fd() { return m_fd; }
  std::uint64_t size() const { return m_size; }

 private:
  std::string m_text;
  UniqueFd m_fd;
  std::uint64_t m_size = 0;
  bool m_failed = false;
  bool m_write_failed = false;
};

// Hands one settled answer (in `text`, or in `fd` when that is valid) to the main thread, which delivers it if
// the page is still the caller's.
void deliver_prepared(const std::shared_ptr<ReplySink>& sink, bool ok, std::string text, UniqueFd fd,
                      std::uint64_t size) {
  // Held through a shared_ptr so that the non-mutable lambda can still release the fd. When the
  // lambda returns early, the fd goes away with the holder.
  auto fd_holder = std::make_shared<UniqueFd>(std::move(fd));
  post([window_id = sink->window_id, generation = sink->page_generation, id = sink->call_id, ok, text = std::move(text),
        fd_holder, size, command = sink->command]() {
    auto w = find_window(window_id);
    if (!w) return;
    // A call made in generation 3 whose answer is ready after a reload, in generation 4, must not
    // reach the new document, which never asked for it.
    if (w->page_generation != generation) {
      tell_page_call(*w, "an answer to " + command + " dropped: it was an earlier document's");
      return;
    }
    tell_page_call(*w, "its call " + command + " answered");
    WebKitUserMessage* message = nullptr;
    if (fd_holder->get() >= 0) {
      // The fd list takes ownership of the descriptors in the array, so the holder has to let go
      // first or the fd would be closed twice. The 0 in the message is the fd's index in that
      // list.
      int raw = fd_holder->release();
      GObjectPtr<GUnixFDList> list(g_unix_fd_list_new_from_array(&raw, 1));
      message = webkit_user_message_new_with_fd_list(
          "desktop.reply-fd", g_variant_new("(tbht)", id, ok ? TRUE : FALSE, 0, static_cast<guint64>(size)),
          list.get());
    } else {
      message = webkit_user_message_new("desktop.reply", g_variant_new("(tbs)", id, ok ? TRUE : FALSE, text.c_str()));
    }
    send_to_page(*w, message);
  });
}

// Hands an answer of JSON `text` with a buffer of `size` bytes in `fd` to the main thread (see deliver_prepared).
void deliver_with_bytes(const std::shared_ptr<ReplySink>& sink, std::string text, UniqueFd fd, std::uint64_t size) {
  auto fd_holder = std::make_shared<UniqueFd>(std::move(fd));
  post([window_id = sink->window_id, generation = sink->page_generation, id = sink->call_id, text = std::move(text),
        fd_holder, size, command = sink->command]() {
    auto w = find_window(window_id);
    if (!w) return;
    if (w->page_generation != generation) {
      tell_page_call(*w, "an answer to " + command + " dropped: it was an earlier document's");
      return;
    }
    tell_page_call(*w, "its call " + command + " answered");
    int raw = fd_holder->release();
    GObjectPtr<GUnixFDList> list(g_unix_fd_list_new_from_array(&raw, 1));
    // This message has no success flag: an answer with bytes is a success by its kind, and
    // refusals go through deliver instead.
    send_to_page(*w, webkit_user_message_new_with_fd_list(
                         "desktop.reply-bytes",
                         g_variant_new("(tsht)", id, text.c_str(), 0, static_cast<guint64>(size)), list.get()));
  });
}

// Takes finished JSON text. From 32768 bytes on it is copied into shared memory; if that fails,
// answer is not cleared and travels inside the message whatever its length.
void deliver(const std::shared_ptr<ReplySink>& sink, bool ok, std::string answer) {
  UniqueFd fd;
  std::uint64_t size = answer.size();
  if (answer.size() >= kLargeMessage) {
    fd = text_to_memfd(answer);
    if (fd.get() >= 0) answer.clear();
  }
  deliver_prepared(sink, ok, std::move(answer), std::move(fd), size);
}

// Serves both the sorted and the ordered JSON type. Nothing is posted until the whole value has
// been written, so an exception halfway, or a failed write to shared memory, discards the partial
// text and the page gets one rejection instead.
template <class Json>
void deliver_value(const std::shared_ptr<ReplySink>& sink, const Json& value) {
  Spill spill;
  try {
    write_json_text(value, [&spill](std::string_view piece) { spill.add(piece); });
  } catch (const nlohmann::json::exception& e) {
    deliver(sink, false, nlohmann::json(std::string(e.what())).dump());
    return;
  }
  if (!spill.finish()) {
    deliver(sink, false, nlohmann::json("answer could not be written to shared memory").dump());
    return;
  }
  std::uint64_t size = spill.size();
  deliver_prepared(sink, true, std::move(spill.text()), std::move(spill.fd()), size);
}

void dispatch_call(WindowImpl& w, InboundCall call);

// Runs the calls at the head of the queue until it is empty or its head is not ready. The window
// is looked up again in each round, because the command just run may have closed it. Before setup
// is done calls only collect; bridge_setup_finished starts them.
void drain(std::uint64_t window_id) {
  for (;;) {
    auto w = find_window(window_id);
    if (!w || w->inbound.empty() || !runtime().setup_done) return;
    // A head with neither arguments nor an error is waiting for its worker. Stopping here, even if
    // later calls are ready, is what keeps a page's calls in order.
    if (!w->inbound.front().args && w->inbound.front().parse_error.empty()) return;  // still parsing
    InboundCall call = std::move(w->inbound.front());
    // Taken off the queue before it runs, so that a command which leads back into drain or clears
    // the queue can neither run it twice nor destroy it while in use.
    w->inbound.pop_front();
    dispatch_call(*w, std::move(call));
  }
}

// Records the window's generation at dispatch, against which the delivery is compared later.
Responder make_responder(const WindowImpl& w, const InboundCall& call) {
  auto sink = std::make_shared<ReplySink>();
  sink->window_id = w.id;
  sink->page_generation = w.page_generation;
  sink->call_id = call.call_id;
  sink->command = call.command;
  return Responder(std::move(sink));
}

// Maps the operation name to a Window method and answers with its result: null for a plain
// success, the value for a query, the error text for a failure. An unknown name falls through to
// the last line, so every path settles the call.
void run_window_operation(WindowImpl& w, std::string_view op, PageCall& call) {
  Window window(w.label, w.id);
  auto settle_status = [&](const varnel::Status& s) {
    if (s) {
      call.responder.resolve(nullptr);
    } else {
      call.responder.reject(s.error());
    }
  };
  auto settle_bool = [&](const varnel::Result<bool>& r) {
    if (r) {
      call.responder.resolve(*r);
    } else {
      call.responder.reject(r.error());
    }
  };
  if (op == "minimize") return settle_status(window.minimize());
  if (op == "toggle_maximize") return settle_status(window.toggle_maximize());
  if (op == "start_dragging") return settle_status(window.start_dragging());
  if (op == "close") return settle_status(window.close());
  if (op == "is_maximized") return settle_bool(window.is_maximized());
  if (op == "is_minimized") return settle_bool(window.is_minimized());
  if (op == "is_focused") return settle_bool(window.is_focused());
  if (op == "is_visible") return settle_bool(window.is_visible());
  if (op == "scale_factor") {
    auto r = window.scale_factor();
    return r ? call.responder.resolve(*r) : call.responder.reject(r.error());
  }
  if (op == "inner_size" || op == "outer_size") {
    auto r = op == "inner_size" ? window.inner_size() : window.outer_size();
    if (!r) return call.responder.reject(r.error());
    // A braced list of pairs that each begin with a string becomes a JSON object, here with the
    // keys width and height.
    return call.responder.resolve({{"width", r->width}, {"height", r->height}});
  }
  if (op == "inner_position" || op == "outer_position") {
    auto r = op == "inner_position" ? window.inner_position() : window.outer_position();
    if (!r) return call.responder.reject(r.error());
    return call.responder.resolve({{"x", r->x}, {"y", r->y}});
  }
  call.responder.reject(not_found_error(call.command));
}

void send_event(WindowImpl& w, const std::string& event, const std::string& payload);

// Main thread: the payloads of emit_kept that no page listened to yet, by event name, oldest first.
std::map<std::string, std::deque<std::string>>& kept_events() {
  static std::map<std::string, std::deque<std::string>> kept;
  return kept;
}

// True when at least one window has a positive subscription count for the event.
bool anyone_listens(const std::string& event) {
  return std::any_of(runtime().windows.begin(), runtime().windows.end(), [&event](const auto& entry) {
    const auto it = entry.second->subscriptions.find(event);
    return it != entry.second->subscriptions.end() && it->second > 0;
  });
}

// Each event name has its own bounded queue; when it grows past kMaxKeptEvents the oldest payload
// is lost.
void keep_event(const std::string& event, std::string payload) {
  std::deque<std::string>& kept = kept_events()[event];
  kept.push_back(std::move(payload));
  if (kept.size() > kMaxKeptEvents) kept.pop_front();
}

// Hands what was kept of `event` to the pages that listen to it now, oldest first.
void release_kept(const std::string& event) {
  const auto it = kept_events().find(event);
  if (it == kept_events().end()) return;
  // The payloads leave the map before they are sent, so each is released only once. A window that
  // starts listening later does not get them.
  const std::deque<std::string> payloads = std::move(it->second);
  kept_events().erase(it);
  for (const std::string& payload : payloads) {
    for (auto& [id, w] : runtime().windows) send_event(*w, event, payload);
  }
}

void run_framework_operation(WindowImpl& w, PageCall& call) {
  // Relies on dispatch_call having checked the prefix; substr would otherwise cut into an ordinary
  // name or throw on a shorter one.
  std::string_view op = std::string_view(call.command).substr(kFrameworkPrefix.size());
  if (op.substr(0, 7) == "window.") return run_window_operation(w, op.substr(7), call);
  if (op == "event.listen" || op == "event.unlisten") {
    auto it = call.args.find("event");
    if (it == call.args.end() || !it->is_string()) {
      return call.responder.reject(invalid_args_error(call.command, "event", "expected a string"));
    }
    std::string event = it->get<std::string>();
    if (op == "event.listen") {
      // Subscriptions are counted per event name: after two listens and one unlisten the count is
      // 1 and events still arrive; the second unlisten removes the entry. An unlisten without a
      // listen changes nothing and still resolves.
      ++w.subscriptions[event];
    } else if (auto sub = w.subscriptions.find(event); sub != w.subscriptions.end() && --sub->second <= 0) {
      w.subscriptions.erase(sub);
    }
    call.responder.resolve(nullptr);
    // After the answer, which is posted too: what was kept for the first listener follows it.
    if (op == "event.listen") {
      post([event = std::move(event)] {
        // Checked again because the page may have stopped listening or been replaced before this
        // runs; the payloads then stay kept for the next listener.
        if (anyone_listens(event)) release_kept(event);
      });
    }
    return;
  }
  // Copied under the lock and called after it is released, so a slow operation does not block
  // registration and a replaced one stays valid until it returns.
  FrameworkOperation operation;
  {
    std::lock_guard lock(g_operations_mutex);
    auto it = g_operations.find(op);
    if (it != g_operations.end()) operation = it->second;
  }
  if (!operation) return call.responder.reject(not_found_error(call.command));
  operation(call);
}

// The order of the checks matters. Origin and access come before any parse error, so a page learns
// nothing about the arguments of a command it may not use. Once the responder exists, each return
// either has settled it or leaves its destructor to reject the call.
void dispatch_call(WindowImpl& w, InboundCall inbound) {
  tell_page_call(w, "its call " + inbound.command + " handed over");
  bool packaged = is_packaged_uri(webkit_web_view_get_uri(w.view));
  CallVerdict verdict = check_page_call(runtime().setup.access, w.label, inbound.command, packaged);
  // Returns before make_responder on purpose: a Responder destroyed unsettled would send an
  // answer.
  if (verdict == CallVerdict::DeniedOrigin) return;  // pages of another origin get nothing, not even an answer
  PageCall call;
  call.command = inbound.command;
  call.label = w.label;
  call.responder = make_responder(w, inbound);
  if (verdict == CallVerdict::DeniedCommand) {
    call.responder.reject(access_denied_error(call.command, w.label));
    return;
  }
  if (verdict == CallVerdict::UnknownCommand) {
    call.responder.reject(not_found_error(call.command));
    return;
  }
  if (!inbound.parse_error.empty()) {
    call.responder.reject(invalid_args_error(call.command, "args", inbound.parse_error));
    return;
  }
  if (!inbound.bytes_error.empty()) {
    call.responder.reject(invalid_args_error(call.command, "bytes", inbound.bytes_error));
    return;
  }
  call.bytes = std::move(inbound.bytes);
  // args holds a value here: drain passes on only calls with arguments or a parse error, and the
  // latter were rejected above.
  call.args = std::move(*inbound.args);
  call.repeated_keys = std::move(inbound.repeated_keys);
  if (!call.args.is_object()) {
    call.responder.reject(invalid_args_error(call.command, "args", "expected an object"));
    return;
  }
  // Nothing may escape into GLib's dispatch; a throwing command answers with its message.
  try {
    if (call.command.rfind(kFrameworkPrefix, 0) == 0) {
      if (call.bytes) return call.responder.reject(invalid_args_error(call.command, "bytes", "takes no buffer"));
      run_framework_operation(w, call);
      return;
    }
    const auto& handler = runtime().setup.command_handler;
    bool handled = handler && handler(call);
    // A handler that returns false without settling disowns the command. One that returns true may
    // have moved the responder away to answer later; if it did neither, the destructor of call
    // rejects with dropped_call_error.
    if (!handled && !call.responder.settled()) call.responder.reject(not_found_error(call.command));
  } catch (const std::exception& e) {
    if (!call.responder.settled()) call.responder.reject(e.what());
  }
}

// A call whose arguments came inline: its id, name and parsed arguments (or why they could not be parsed).
void start_call(InboundCall& call, guint64 id, const char* command, const char* args) {
  call.call_id = id;
  call.command = command;
  auto parsed = parse_json_text(args, &call.repeated_keys);
  if (!parsed) {
    // The text must not be empty: drain would take a call without arguments and without an error
    // for one still being parsed and hold up the queue.
    call.parse_error = "not valid JSON";
  } else {
    call.args = std::move(*parsed);
  }
}

// FALSE leaves messages of other names to other handlers. After that TRUE consumes the message,
// even when its parameters have the wrong type, in which case the page gets no answer.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  std::string name = webkit_user_message_get_name(message);
  if (name != "desktop.invoke" && name != "desktop.invoke-fd" && name != "desktop.invoke-bytes") return FALSE;
  // A message of a page from another origin is dropped unread.
  if (!is_packaged_uri(webkit_web_view_get_uri(w->view))) return TRUE;
  note_page_sign(w->id);
  if (!w->page_spoke) {
    w->page_spoke = true;
    tell_held_page_step(*w, "its first call came");
  }
  GVariant* params = webkit_user_message_get_parameters(message);
  InboundCall call;
  // The type is checked first because g_variant_get needs a matching format. The &s strings point
  // into params without a copy; start_call copies the name and parses the arguments while they are
  // valid.
  if (name == "desktop.invoke" && params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(tss)"))) {
    guint64 id = 0;
    const char* command = nullptr;
    const char* args = nullptr;
    g_variant_get(params, "(t&s&s)", &id, &command, &args);
    start_call(call, id, command, args);
    w->inbound.push_back(std::move(call));
    drain(w->id);
    return TRUE;
  }
  // Small arguments with a buffer beside them (a page's pixels): the buffer is mapped as it came, not copied.
  if (name == "desktop.invoke-bytes" && params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(tssht)"))) {
    guint64 id = 0;
    const char* command = nullptr;
    const char* args = nullptr;
    gint32 index = 0;
    guint64 size = 0;
    g_variant_get(params, "(t&s&sht)", &id, &command, &args, &index, &size);
    GUnixFDList* list = webkit_user_message_get_fd_list(message);
    // g_unix_fd_list_get returns a duplicate, so this fd is owned here, apart from the one in the
    // list.
    const UniqueFd fd(list != nullptr ? g_unix_fd_list_get(list, index, nullptr) : -1);
    start_call(call, id, command, args);
    auto mapped = SharedBytes::map(fd.get(), size);
    if (mapped) {
      call.bytes = std::move(*mapped);
    } else {
      // A failed mapping does not drop the call: it keeps its place in the queue, and
      // dispatch_call rejects it with this text.
      call.bytes_error = mapped.error();
    }
    w->inbound.push_back(std::move(call));
    drain(w->id);
    return TRUE;
  }
  if (name == "desktop.invoke-fd" && params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(tsht)"))) {
    guint64 id = 0;
    const char* command = nullptr;
    gint32 index = 0;
    guint64 size = 0;
    g_variant_get(params, "(t&sht)", &id, &command, &index, &size);
    GUnixFDList* list = webkit_user_message_get_fd_list(message);
    int fd = list != nullptr ? g_unix_fd_list_get(list, index, nullptr) : -1;
    call.call_id = id;
    call.command = command;
    // Queued without arguments before the worker starts. The empty call holds its place, and drain
    // stops at it until the result is filled in.
    w->inbound.push_back(std::move(call));
    // Large arguments are read and parsed off the main thread; later calls of this page wait their turn.
    auto holder = std::make_shared<UniqueFd>(fd);
    spawn_blocking([holder, size, window_id = w->id, call_id = id, generation = w->page_generation] {
      std::optional<nlohmann::json> args;
      std::vector<std::string> repeated_keys;
      std::string error;
      auto text = holder->get() >= 0 ? read_fd_text(holder->get(), size) : std::nullopt;
      holder->reset();
      if (!text) {
        error = "arguments unreadable";
      } else {
        args = parse_json_text(*text, &repeated_keys);
        if (!args) error = "not valid JSON";
      }
      post([window_id, call_id, generation, args = std::move(args), repeated_keys = std::move(repeated_keys),
            error]() mutable {
        auto win = find_window(window_id);
        // A commit has cleared the queue and raised the generation, so this result belongs to no
        // waiting call; without the test it could fill a new document's call with the same id.
        if (!win || win->page_generation != generation) return;
        for (auto& c : win->inbound) {
          if (c.call_id == call_id) {
            c.args = std::move(args);
            c.repeated_keys = std::move(repeated_keys);
            c.parse_error = error;
          }
        }
        // The call may now be at the head and ready; this also runs the calls that queued up
        // behind it.
        drain(window_id);
      });
    });
    return TRUE;
  }
  return TRUE;
}

void send_label(WindowImpl& w) {
  send_to_page(w, webkit_user_message_new("desktop.label", g_variant_new("(s)", w.label.c_str())));
}

// Skips a window without a listener, so callers can offer an event to every window.
void send_event(WindowImpl& w, const std::string& event, const std::string& payload) {
  auto it = w.subscriptions.find(event);
  if (it == w.subscriptions.end() || it->second <= 0) return;
  send_to_page(w, webkit_user_message_new("desktop.event", g_variant_new("(ss)", event.c_str(), payload.c_str())));
}

}  // namespace

// Sends the argument in fd when that is valid and otherwise in text. size is used only with the
// fd, whose ownership passes to the fd list.
void send_hook(WindowImpl& w, const std::string& name, const std::string& text, UniqueFd fd, std::uint64_t size) {
  WebKitUserMessage* message = nullptr;
  if (fd.get() >= 0) {
    int raw = fd.release();
    GObjectPtr<GUnixFDList> list(g_unix_fd_list_new_from_array(&raw, 1));
    message = webkit_user_message_new_with_fd_list(
        "desktop.hook-fd", g_variant_new("(sht)", name.c_str(), 0, static_cast<guint64>(size)), list.get());
  } else {
    message = webkit_user_message_new("desktop.hook", g_variant_new("(ss)", name.c_str(), text.c_str()));
  }
  send_to_page(w, message);
}

void attach_bridge(WindowImpl& window) {
  // The handler receives the bare window pointer, so the WindowImpl must live as long as this
  // connection can fire.
  g_signal_connect(window.view, "user-message-received", G_CALLBACK(on_user_message), &window);
  send_label(window);
}

void bridge_page_started(WindowImpl& window) { send_label(window); }

// Cuts the window off from its previous document: late answers and parse results no longer match
// the generation, its subscriptions end, and its waiting calls are dropped unanswered.
void bridge_page_committed(WindowImpl& window) {
  ++window.page_generation;
  window.subscriptions.clear();
  window.inbound.clear();
}

// Every emitted event is posted, so the code that touches windows and kept payloads runs on the
// main thread. An event with a label goes to that window alone and is never kept, even if the
// window does not exist or does not listen.
void start_page_events() {
  set_event_delivery([](std::optional<std::string> label, std::string event, std::string payload, bool keep) {
    post([label = std::move(label), event = std::move(event), payload = std::move(payload), keep]() mutable {
      if (label) {
        if (auto w = find_window_by_label(*label)) send_event(*w, event, payload);
        return;
      }
      if (keep) {
        if (!anyone_listens(event)) return keep_event(event, std::move(payload));
        // A page counts as listening as soon as event.listen runs, while the release for it is
        // still posted. An event arriving in between would overtake the kept ones without this
        // line; the posted release then finds nothing left.
        release_kept(event);  // the earlier ones first
      }
      for (auto& [id, w] : runtime().windows) send_event(*w, event, payload);
    });
  });
}

void bridge_setup_finished() {
  // The ids are collected first because drain runs commands, which may open or close windows and
  // so change the map during the loop.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, w] : runtime().windows) ids.push_back(id);
  for (auto id : ids) drain(id);
}

}  // namespace detail

// Empties the store for this event and returns the payloads oldest first, so pages that listen
// later no longer get them. Main thread only, since kept_events has no lock.
std::vector<std::string> take_kept_events(const std::string& event) {
  auto& kept = detail::kept_events();
  const auto it = kept.find(event);
  if (it == kept.end()) return {};
  std::vector<std::string> payloads(std::make_move_iterator(it->second.begin()),
                                    std::make_move_iterator(it->second.end()));
  kept.erase(it);
  return payloads;
}

Responder::Responder(std::shared_ptr<detail::ReplySink> sink) : m_sink(std::move(sink)) {}

// The call held so far is about to lose its only answerer, so it is rejected before the new sink
// replaces it. Self-assignment must leave the call open.
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (m_sink && !m_sink->settled.exchange(true)) {
      detail::deliver(m_sink, false, nlohmann::json(dropped_call_error(m_sink->command)).dump());
    }
    m_sink = std::move(other.m_sink);
  }
  return *this;
}

// Guarantees that a page's promise does not hang when a command forgets its call. The exchange
// makes this a no-op after an answer, and a moved-from Responder has no sink.
Responder::~Responder() {
  if (m_sink && !m_sink->settled.exchange(true)) {
    detail::deliver(m_sink, false, nlohmann::json(dropped_call_error(m_sink->command)).dump());
  }
}

// The exchange both tests and claims the call, so a second answer is ignored silently, whichever
// method gives it.
void Responder::resolve(const nlohmann::json& value) {
  if (!m_sink || m_sink->settled.exchange(true)) return;
  detail::deliver_value(m_sink, value);
}

void Responder::resolve_ordered(const nlohmann::ordered_json& value) {
  if (!m_sink || m_sink->settled.exchange(true)) return;
  detail::deliver_value(m_sink, value);
}

// The text is passed on unchecked, so the caller must supply valid JSON.
void Responder::resolve_json_text(std::string json_text) {
  if (!m_sink || m_sink->settled.exchange(true)) return;
  detail::deliver(m_sink, true, std::move(json_text));
}

namespace {

// The JSON text of an answer that carries bytes beside it, which must be an object; otherwise why not.
std::optional<std::string> object_text(const nlohmann::json& value, std::string& text) {
  // The result is the reason for a refusal; nullopt means success, with text filled in.
  if (!value.is_object()) return "answer is not an object";
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace

void Responder::resolve_with_bytes(const nlohmann::json& value, std::size_t size,
                                   const std::function<void(std::uint8_t*)>& fill) {
  if (!m_sink || m_sink->settled.exchange(true)) return;
  // Goes to deliver directly, because the call is already marked as settled and reject would do
  // nothing.
  auto refuse = [this](const std::string& why) { detail::deliver(m_sink, false, nlohmann::json(why).dump()); };
  std::string text;
  if (auto why = object_text(value, text)) return refuse(*why);
  detail::UniqueFd fd(memfd_create("desktop-ipc", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // An empty buffer still gets a file of one byte, since a file without content cannot be used
  // through a mapping; the size sent stays 0.
  if (fd.get() < 0 || ftruncate(fd.get(), static_cast<off_t>(std::max<std::size_t>(size, 1))) != 0) {
    return refuse("answer could not be written to shared memory");
  }
  // mmap refuses a length of 0, so fill is not called for an empty buffer.
  if (size > 0) {
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return refuse("answer could not be written to shared memory");
    fill(static_cast<std::uint8_t*>(map));
    // The writable mapping has to be gone before sealing: F_SEAL_WRITE fails while a shared
    // writable mapping exists.
    munmap(map, size);
  }
  fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  detail::deliver_with_bytes(m_sink, std::move(text), std::move(fd), size);
}

void Responder::resolve_with_shared_memory(const nlohmann::json& value, int fd, std::size_t size) {
  if (!m_sink || m_sink->settled.exchange(true)) return;
  auto refuse = [this](const std::string& why) { detail::deliver(m_sink, false, nlohmann::json(why).dump()); };
  std::string text;
  if (auto why = object_text(value, text)) return refuse(*why);
  // The duplicate is what gets sent, so the caller keeps its own fd and may close it at once. Both
  // refer to the same memory, which is neither copied nor sealed here: later writes by the caller
  // remain visible to the page.
  detail::UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (copy.get() < 0) return refuse("answer could not be written to shared memory");
  detail::deliver_with_bytes(m_sink, std::move(text), std::move(copy), size);
}

// Sends the message as a JSON string. dump throws on invalid UTF-8, and the whole message is then
// replaced by "command failed", so that the page still gets an answer.
void Responder::reject(std::string message) {
  if (!m_sink || m_sink->settled.exchange(true)) return;
  std::string text;
  try {
    text = nlohmann::json(std::move(message)).dump();
  } catch (const nlohmann::json::exception&) {
    // Invalid UTF-8 in the message: keep the readable part.
    text = nlohmann::json("command failed").dump();
  }
  detail::deliver(m_sink, false, std::move(text));
}

// A Responder without a sink, such as one that was moved from, counts as settled, since nothing
// can be answered through it.
bool Responder::settled() const { return !m_sink || m_sink->settled.load(); }

std::optional<Window> PageCall::window() const { return get_window(label); }

std::string not_found_error(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string not_a_window_error(std::string_view command) {
  return "command " + std::string(command) + " needs a calling window, but the web view has none";
}

std::string state_not_managed_error(std::string_view command, std::string_view key) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) + "`";
}

std::string access_denied_error(std::string_view command, std::string_view label) {
  return "command " + std::string(command) + " not allowed on window " + std::string(label);
}

std::string dropped_call_error(std::string_view command) {
  return "command " + std::string(command) + " ended without an answer";
}

// Long arguments move to shared memory on the calling thread; if that fails they stay in the text.
// The size is taken before the text is cleared or moved away.
varnel::Status Window::call_hook(std::string name, std::string argument_json) const {
  std::uint64_t size = argument_json.size();
  detail::UniqueFd fd;
  if (argument_json.size() >= detail::kLargeMessage) {
    fd = detail::text_to_memfd(argument_json);
    if (fd.get() >= 0) argument_json.clear();
  }
  auto holder = std::make_shared<detail::UniqueFd>(std::move(fd));
  auto send = [id = m_id, name = std::move(name), text = std::move(argument_json), holder, size] {
    if (auto w = detail::find_window(id)) detail::send_hook(*w, name, text, std::move(*holder), size);
  };
  // On the main thread the hook is sent before returning. From another thread success means only
  // that it was posted: a window that closes before the lambda runs drops it silently.
  if (is_main_thread()) {
    if (!detail::find_window(m_id)) return varnel::fail("window not found: " + m_label);
    send();
    return varnel::ok();
  }
  if (!exists()) return varnel::fail("window not found: " + m_label);
  if (!post(std::move(send))) return varnel::fail("the event loop is not running");
  return varnel::ok();
}

// The name is given without the framework prefix, as run_framework_operation strips it before the
// look-up. Registering a name again replaces the earlier operation. Names starting with "window."
// and the two event operations are handled before the registry and cannot be replaced here.
void register_framework_operation(const std::string& name, FrameworkOperation operation) {
  std::lock_guard lock(detail::g_operations_mutex);
  detail::g_operations[name] = std::move(operation);
}

}  // namespace desktop
