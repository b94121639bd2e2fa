/*
 * Binds the names of the sync page commands to handlers that call the sync services and pass on
 * their results. Each handler builds an Answer from the call and its reply, fetches the state
 * holder or the one argument it needs, calls a single service function and answers with its
 * result. The table at the end names for each command the handler and where it runs.
 */
#include "src/sync/sync_command_rows.h"

#include <array>

#include "src/base/command_answer.h"
#include "src/base/window_labels.h"
#include "src/sync/sync_answers.h"
#include "src/sync/sync_services.h"

namespace varnel {

namespace {

using nlohmann::json;

void sync_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  STATE(holder, SyncStateHolder);
  Result<PassSummary> summary = sync(*holder);
  // Only a missing summary rejects the call. A pass that ended with an error inside its summary is
  // still answered as a value, with that error as a member.
  if (summary) {
    answer.value(pass_summary_json(*summary));
  } else {
    answer.reject(summary.error());
  }
}

void sync_status_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  STATE(holder, SyncStateHolder);
  // There is no rejection for the status itself: a store error travels inside the answer as
  // "storeError".
  answer.value(sync_status_json(sync_status(*holder)));
}

void sync_history_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  STATE(holder, SyncStateHolder);
  answer.value(sync_history_json(sync_history(*holder)));
}

void sync_test_connection_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  STATE(holder, SyncStateHolder);
  answer.status(sync_test_connection(*holder));
}

void sync_set_password_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(password, ArgReader(call.args).text("password"));
  answer.status(sync_set_password(*password));
}

void sync_retry_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(path, ArgReader(call.args).text("remotePath"));
  // The outcome of the retry is answered as a plain JSON value, not through a status as in the
  // password command.
  answer.value(json(sync_retry(*path)));
}

using enum CommandRuns;

// `sync` and `sync_test_connection` wait on the network, so they run in the blocking pool rather than holding the
// main thread (and with it every window, the tray and the hotkeys); their answers are the same.
constexpr auto kRows = std::to_array<CommandRow>({
    {"sync", Blocking, &sync_cmd, kSettings},
    {"sync_status", Main, &sync_status_cmd, kSettings},
    {"sync_history", Main, &sync_history_cmd, kSettings},
    {"sync_test_connection", Blocking, &sync_test_connection_cmd, kSettings},
    {"sync_set_password", Main, &sync_set_password_cmd, kSettings},
    {"sync_retry", Blocking, &sync_retry_cmd, kSettings},
});

}  // namespace

// The span points into a constant array with static lifetime, so callers may keep it.
std::span<const CommandRow> sync_command_rows() { return kRows; }

}  // namespace varnel
