#include "kit/fatal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/logging.h"
#include "kit/thread.h"

namespace varnel::kit {

void fatal(std::string_view target, std::string_view message) {
  log_event(LogLevel::Error, target, message);
  // Only the writer thread writes the file; abort() would take the queued line with it.
  (void)flush_logging(std::chrono::seconds(1));
  const std::string line(message);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::abort();
}

void spawn_detached_or_abort(std::string_view target, std::string_view name, std::function<void()> work) {
  if (Status started = spawn_detached(name, std::move(work)); !started) {
    fatal(target, "failed to spawn thread: " + started.error());
  }
}

}  // namespace varnel::kit
