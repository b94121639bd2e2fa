#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/app.h"
#include "desktop/bridge.h"
#include "kit/result.h"
#include "src/base/answer_json.h"
#include "src/base/command_args.h"
#include "src/base/command_row.h"
#include "src/base/page_records.h"

// What every command adapter uses to take its arguments and settle its reply. For the modules that keep command
// rows only.
namespace varnel {

// Settles a reply with the table's texts: the framework's argument and state errors, the writer's error for an
// answer that cannot be written.
class Answer {
 public:
  Answer(const CommandCall& call, CommandReply& reply) : m_call(call), m_reply(reply) {}

  template <class Json>
  void value(const Json& answer) {
    Result<std::string> text = answer_text(answer);
    if (text) {
      m_reply.resolve_json_text(std::move(*text));
    } else {
      m_reply.reject(text.error());
    }
  }
  void null() { m_reply.resolve_json_text("null"); }
  void reject(std::string message) { m_reply.reject(std::move(message)); }
  void status(const Status& outcome) {
    if (outcome) {
      null();
    } else {
      reject(outcome.error());
    }
  }
  void bad_args(const ArgError& error) {
    m_reply.reject(desktop::invalid_args_error(m_call.command, error.key, error.detail));
  }
  void no_state() { m_reply.reject(desktop::state_not_managed_error(m_call.command, "state")); }

 private:
  const CommandCall& m_call;
  CommandReply& m_reply;
};

template <class T>
std::shared_ptr<T> managed() {
  return desktop::AppHandle{}.state<T>();
}

// Takes each argument in turn; the first in error settles the reply (through `answer`, an Answer in scope) and
// the command's work does not run.
#define TAKE(var, expr)           \
  auto var = (expr);              \
  if (!var) {                     \
    answer.bad_args(var.error()); \
    return;                       \
  }

// The managed state of that type; without it the reply is the framework's state error and the work does not run.
#define STATE(var, Type)            \
  const auto var = managed<Type>(); \
  if (!var) {                       \
    answer.no_state();              \
    return;                         \
  }

// The image of an output command: the pixels the page sent beside the arguments ("width", "height" and the bytes),
// or else the PNG data URL under `url_key`.
struct OutputImage {
  std::string url;
  std::optional<Image> pixels;
};

ArgResult<OutputImage> output_image(const CommandCall& call, std::string_view url_key);

}  // namespace varnel
