/*
 * Connects page commands to the functions that do the work. Each handler reads the arguments it
 * needs, calls its service and passes the returned JSON to the answer. The table at the end ties a
 * command name to its handler, the way it runs and the pages it is for.
 */
#include "src/scroll/scroll_command_rows.h"

#include <array>

#include "src/base/command_answer.h"
#include "src/base/window_labels.h"
#include "src/scroll/scroll_services.h"
#include "src/scroll/scroll_windows.h"

namespace varnel {

namespace {

void snip_scroll_start_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  // The repeated keys go along so that the reader can refuse a request that holds the same key
  // twice.
  TAKE(request, ArgReader(call.args, call.repeated_keys).record("request", &read_scroll_start_request));
  answer.value(snip_scroll_start(*request));
}

void snip_scroll_status_cmd(const CommandCall& call, CommandReply& reply) {
  // Runs before the status is built, on each status request and not just the first.
  scroll_hud_page_listens();
  Answer(call, reply).value(snip_scroll_status());
}

void snip_scroll_thumbnail_cmd(const CommandCall& call, CommandReply& reply) {
  Answer(call, reply).value(snip_scroll_thumbnail());
}

void snip_scroll_finish_cmd(const CommandCall& call, CommandReply& reply) {
  Answer answer(call, reply);
  TAKE(action, ArgReader(call.args).text("action"));
  answer.value(snip_scroll_finish(*action));
}

using enum CommandRuns;

constexpr auto kRows = std::to_array<CommandRow>({
    {"snip_scroll_start", Task, &snip_scroll_start_cmd, kOverlays},
    {"snip_scroll_status", Blocking, &snip_scroll_status_cmd, kScrollHud},
    {"snip_scroll_thumbnail", Blocking, &snip_scroll_thumbnail_cmd, kScrollHud},
    {"snip_scroll_finish", Blocking, &snip_scroll_finish_cmd, kScrollHud},
});

}  // namespace

std::span<const CommandRow> scroll_command_rows() { return kRows; }

}  // namespace varnel
