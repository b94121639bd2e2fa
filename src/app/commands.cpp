/*
 * Joins the subsystems' command rows into one table and runs page calls against it.
 * handle_page_command finds the row, checks the buffer rule, moves the page call's contents into a
 * CommandCall and runs the handler at once or in a task, with ResponderReply carrying the answer
 * back. command_access_policy reads the same table, so a command's handler and the windows allowed
 * to call it come from one row.
 */
#include "src/app/commands.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/access.h"
#include "desktop/bridge.h"
#include "desktop/task_pool.h"
#include "src/account/account_command_rows.h"
#include "src/app/app_command_rows.h"
#include "src/pin/pin_command_rows.h"
#include "src/scroll/scroll_command_rows.h"
#include "src/snip/snip_command_rows.h"
#include "src/sync/sync_command_rows.h"

namespace varnel {

namespace {

// Every subsystem's rows, in table order.
std::vector<CommandRow> gather_rows() {
  std::vector<CommandRow> rows;
  for (const std::span<const CommandRow> part :
       {general_command_rows(), snip_command_rows(), scroll_command_rows(), snip_pin_command_rows(), pin_command_rows(),
        sync_command_rows(), account_command_rows()}) {
    rows.insert(rows.end(), part.begin(), part.end());
  }
  return rows;
}

// The framework's responder behind the table's reply port.
class ResponderReply final : public CommandReply {
 public:
  // Keeps a reference, so the responder must outlive this object: it is the page call's own for
  // Main rows and the MovedCall's member for tasks.
  explicit ResponderReply(desktop::Responder& responder) : m_responder(responder) {}
  void resolve_json_text(std::string json_text) override { m_responder.resolve_json_text(std::move(json_text)); }
  void reject(std::string message) override { m_responder.reject(std::move(message)); }
  void resolve_with_bytes(const nlohmann::json& value, std::size_t size,
                          const std::function<void(std::uint8_t*)>& fill) override {
    m_responder.resolve_with_bytes(value, size, fill);
  }
  void resolve_with_shared_memory(const nlohmann::json& value, int fd, std::size_t size) override {
    m_responder.resolve_with_shared_memory(value, fd, size);
  }

 private:
  desktop::Responder& m_responder;
};

// A call moved whole into a task: it owns its responder (and a copy of its row, which outlives the table's
// storage at exit) and answers from the task's thread.
struct MovedCall {
  CommandRow row;
  CommandCall call;
  desktop::Responder responder;

  void run() {
    ResponderReply reply(responder);
    row.work(call, reply);
  }
};

}  // namespace

std::span<const CommandRow> command_rows() {
  // Built at the first call and not changed afterwards, so the pointers find_command returns stay
  // valid while the table exists.
  static const std::vector<CommandRow> rows = gather_rows();
  return rows;
}

const CommandRow* find_command(std::string_view name) {
  // The first match wins, so if two rows shared a name the later one would not be reached.
  for (const CommandRow& row : command_rows()) {
    if (row.name == name) {
      return &row;
    }
  }
  return nullptr;
}

// False means the name is unknown and the page call is untouched, its promise still open. True
// means the call was taken over, which includes a rejection.
bool handle_page_command(desktop::PageCall& page_call) {
  const CommandRow* row = find_command(page_call.command);
  if (row == nullptr) {
    return false;
  }
  if (page_call.bytes && !row->takes_bytes) {
    page_call.responder.reject(desktop::invalid_args_error(page_call.command, "bytes", "takes no buffer"));
    return true;
  }
  CommandCall call{page_call.command, std::move(page_call.args), page_call.label, page_call.window().has_value()};
  // Parsed JSON cannot show that a key was given twice, so the repeated keys travel beside the
  // arguments for handlers that pass them to ArgReader.
  call.repeated_keys = std::move(page_call.repeated_keys);
  if (page_call.bytes) {
    // The bytes are taken before their owner is moved out of the page call; the owner then goes
    // with the call, so the buffer lasts as long as a task needs it.
    call.bytes = page_call.bytes->bytes();
    call.bytes_owner = std::move(page_call.bytes);
  }
  // A Main row finishes inside this call, on the caller's thread, so its responder can stay in the
  // page call.
  if (row->runs == CommandRuns::Main) {
    ResponderReply reply(page_call.responder);
    row->work(call, reply);
    return true;
  }
  // Moved into a task that nothing waits for; the task settles the promise itself.
  auto moved = std::make_shared<MovedCall>(MovedCall{*row, std::move(call), std::move(page_call.responder)});
  if (row->runs == CommandRuns::Task) {
    desktop::spawn([moved] { moved->run(); });
  } else {
    desktop::spawn_blocking([moved] { moved->run(); });
  }
  return true;
}

// Turns the table's rows around, from windows per command to commands per window. If A names
// windows 1 and 2 and B names 1, the rules are 1: A, B and 2: A. A row without windows appears in
// no rule.
desktop::AccessPolicy command_access_policy() {
  // One rule per window, in the order the rows first name it, holding every command that names it.
  std::vector<std::pair<CommandWindow, std::vector<std::string>>> windows;
  for (const CommandRow& row : command_rows()) {
    for (const CommandWindow& window : row.windows) {
      auto rule = std::find_if(windows.begin(), windows.end(), [&](const auto& known) {
        return known.first.label == window.label && known.first.prefix == window.prefix;
      });
      // Inserting may move the vector's storage, so rule is set to the iterator that insert
      // returns before it is used.
      if (rule == windows.end()) rule = windows.insert(windows.end(), {window, {}});
      rule->second.emplace_back(row.name);
    }
  }
  desktop::AccessPolicy policy;
  for (const auto& [window, commands] : windows) {
    if (window.prefix) {
      policy.allow_prefix(std::string(window.label), commands);
    } else {
      policy.allow(std::string(window.label), commands);
    }
  }
  return policy;
}

}  // namespace varnel
