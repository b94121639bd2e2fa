#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/events.h"
#include "desktop/shared_bytes.h"
#include "desktop/window.h"

namespace desktop {

namespace detail {
struct ReplySink;
}

// Settles one page call's promise exactly once. Move-only and thread-safe: resolve or reject it from any
// thread; the answer is serialised on the calling thread and handed to the main thread, which delivers it
// to the page (large answers travel through shared memory, so a 30 MB answer does not stall the loop).
// A Responder destroyed unsettled rejects the call with dropped_call_error(command).
// An answer for a page that has gone (window destroyed, page reloaded) is dropped silently.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::shared_ptr<detail::ReplySink> sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Resolves the page's promise with `value` (null for commands without a result).
  void resolve(const nlohmann::json& value);
  // The same for a value whose object members must keep their insertion order.
  void resolve_ordered(const nlohmann::ordered_json& value);
  // Resolves with a JSON text the caller has already written (saves a parse and a dump for large answers).
  // The text must be one valid JSON value; an invalid text makes the page's promise reject.
  void resolve_json_text(std::string json_text);
  // Resolves with the JSON object `value` whose member "bytes" is an ArrayBuffer of `size` bytes that `fill`
  // writes, on the calling thread, straight into the shared memory the page's buffer maps (no copy on the way).
  // Rejects instead when that memory cannot be had or `value` is not an object.
  void resolve_with_bytes(const nlohmann::json& value, std::size_t size,
                          const std::function<void(std::uint8_t*)>& fill);
  // The same with the bytes already in a sealed memfd of at least `size` bytes (the caller keeps `fd`; the page
  // gets a duplicate): nothing is copied on this side. Rejects when the descriptor cannot be duplicated.
  void resolve_with_shared_memory(const nlohmann::json& value, int fd, std::size_t size);
  // Rejects the page's promise with the plain string `message`.
  void reject(std::string message);
  // True once resolve or reject has been called (or for a default-constructed Responder).
  bool settled() const;

 private:
  std::shared_ptr<detail::ReplySink> m_sink;
};

// One command call of a page, as the framework hands it to the application's handler on the main thread.
// Move it (whole) into a task to answer from another thread.
struct PageCall {
  std::string command;  // snake_case name, exactly as the page sent it
  nlohmann::json args;  // always a JSON object (camelCase keys); {} when the page sent none
  // JSON Pointers ("/rect/x") of the members whose key the page sent more than once in one object; `args` keeps
  // the last of each. Readers of strict records refuse them.
  std::vector<std::string> repeated_keys;
  std::string label;  // label of the calling window
  // The buffer the page sent beside the arguments (a typed array, mapped read-only as it came); null when the
  // page sent none. Its size is what the page sent: what the bytes mean is the command's to check.
  std::shared_ptr<const SharedBytes> bytes;
  Responder responder;
  // The calling window, looked up again; nullopt when it no longer exists (see not_a_window_error).
  std::optional<Window> window() const;
};

// The application's command handler; called on the main thread for every page command that passed the
// access rules. Returns false for a name it does not know: the framework then rejects the call with
// not_found_error(command). Returning true means the call was answered, or will be by whoever holds the
// responder.
using CommandHandler = std::function<bool(PageCall&)>;

// The framework's own rejection texts, for the application to use where its table decodes arguments.
std::string not_found_error(std::string_view command);
std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view detail);
std::string not_a_window_error(std::string_view command);
std::string state_not_managed_error(std::string_view command, std::string_view key);
std::string access_denied_error(std::string_view command, std::string_view label);
std::string dropped_call_error(std::string_view command);

// A framework operation offered to pages under the name "framework:" + name (for example the deep-link start
// URLs or process exit). Called on the main thread, only for calls that the access rules admit (the
// operation's name must be one the capability grants). Thread-safe to register; a later registration of
// the same name replaces the earlier one.
using FrameworkOperation = std::function<void(PageCall&)>;
void register_framework_operation(const std::string& name, FrameworkOperation operation);

// The payloads (JSON texts) of emit_kept's `event` that no page has had yet, oldest first; they are no longer kept.
// Main thread.
std::vector<std::string> take_kept_events(const std::string& event);

}  // namespace desktop
