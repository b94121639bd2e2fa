#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace desktop {
struct PageCall;
class AccessPolicy;
}  // namespace desktop

// The page-command table: every command the program's pages may call, how its arguments are taken, where it
// runs, and the answers the table writes itself.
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
    nlohmann::json args;  // the argument object
    std::string label;    // the calling window's label
    bool in_window = true;  // whether the calling web view belongs to a window
    // The buffer the page sent beside the arguments (a page's pixels), alive as long as `bytes_owner`; empty and
    // null when it sent none.
    std::span<const std::uint8_t> bytes = {};
    std::shared_ptr<const void> bytes_owner = nullptr;
};

using CommandWork = void (*)(const CommandCall& call, CommandReply& reply);

struct CommandRow {
    std::string_view name;
    CommandRuns runs;
    CommandWork work;  // takes the state and the arguments, runs the command and settles the reply
    bool takes_bytes = false;  // whether a call may send a buffer beside its arguments; others are refused
};

// The rows in table order. Pure.
std::span<const CommandRow> command_rows();

// The row of exactly this name (byte for byte, case-sensitive), or null. Pure.
const CommandRow* find_command(std::string_view name);

// The framework's command handler: false for a name no row has; otherwise the call is answered on the main
// thread before it returns (Main rows) or moved whole into a task of the task runtime or the blocking pool.
// Main thread.
bool handle_page_command(desktop::PageCall& call);

// The commands each window's pages use, by window label ("overlay-" by prefix). Pure.
desktop::AccessPolicy command_access_policy();

}  // namespace varnel
