#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include <nlohmann/json.hpp>

// One row of the page-command table: a command the program's pages may call, how its arguments are taken, where
// it runs, and which windows may call it. Each subsystem keeps the rows of its own commands.
namespace varnel {

// Where a command runs: to its end on the main thread, as a task of the task runtime, or as a task in the
// blocking pool.
enum class CommandRuns { Main, Task, Blocking };

// Settles one call's promise; the framework's responder in the program, a recorder in tests. Any thread.
class CommandReply {
 public:
  virtual ~CommandReply() = default;
  // One complete, compact JSON value.
  virtual void resolve_json_text(std::string json_text) = 0;
  virtual void reject(std::string message) = 0;
  // A JSON object whose member "bytes" becomes a buffer of `size` bytes written by `fill` (see
  // desktop::Responder::resolve_with_bytes). Replies that cannot carry bytes reject.
  virtual void resolve_with_bytes(const nlohmann::json& value, std::size_t size,
                                  const std::function<void(std::uint8_t*)>& fill) {
    (void)value;
    (void)size;
    (void)fill;
    reject("this reply carries no bytes");
  }
  // The same with the bytes already in sealed shared memory: the `size` bytes of the memfd `fd` (which the
  // caller keeps), handed over as they are. By default they are copied through resolve_with_bytes.
  virtual void resolve_with_shared_memory(const nlohmann::json& value, int fd, std::size_t size);
};

// One call as the table sees it.
struct CommandCall {
  std::string command;
  nlohmann::json args;    // the argument object
  std::string label;      // the calling window's label
  bool in_window = true;  // whether the calling web view belongs to a window
  // The buffer the page sent beside the arguments (a page's pixels), alive as long as `bytes_owner`; empty and
  // null when it sent none.
  std::span<const std::uint8_t> bytes = {};
  std::shared_ptr<const void> bytes_owner = nullptr;
  std::vector<std::string> repeated_keys = {};  // members sent twice, as JSON Pointers (see desktop::PageCall)
};

using CommandWork = void (*)(const CommandCall& call, CommandReply& reply);

// A window whose pages may call a command: the one labelled exactly `label`, or with `prefix` every window whose
// label starts with it (the overlays, "overlay-" and the display id).
struct CommandWindow {
  std::string_view label;
  bool prefix = false;
};

struct CommandRow {
  std::string_view name;
  CommandRuns runs;
  CommandWork work;                        // takes the state and the arguments, runs the command and settles the reply
  std::span<const CommandWindow> windows;  // the windows allowed to call it
  bool takes_bytes = false;                // whether a call may send a buffer beside its arguments; others are refused
};

}  // namespace varnel
