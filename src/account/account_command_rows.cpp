/*
 * Exposes the account snapshot to pages as two named commands. Each handler wraps the call and its
 * reply in an Answer, calls the matching account service and passes on its result or error text.
 */
#include "src/account/account_command_rows.h"

#include <array>
#include <optional>
#include <string>

#include "src/account/account_services.h"
#include "src/base/command_answer.h"
#include "src/base/window_labels.h"

namespace varnel {

namespace {

using nlohmann::json;

void read_snapshot_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  Result<std::optional<std::string>> text = read_snapshot();
  if (!text) {
    answer.reject(text.error());
  } else {
    // A missing snapshot is answered with JSON null, which differs from the empty string of an
    // empty file.
    answer.value(*text ? json(**text) : json(nullptr));
  }
}

void write_snapshot_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(data, ArgReader(call.args).text("data"));
  answer.status(write_snapshot(*data));
}

using enum CommandRuns;

constexpr auto kRows = std::to_array<CommandRow>({
    {"read_snapshot", Main, &read_snapshot_cmd, kSettings},
    {"write_snapshot", Main, &write_snapshot_cmd, kSettings},
});

}  // namespace

// kRows has static storage, so the span stays valid for the whole run.
std::span<const CommandRow> account_command_rows() { return kRows; }

}  // namespace varnel
