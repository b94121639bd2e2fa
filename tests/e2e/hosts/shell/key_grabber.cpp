// Another X client that grabs keys before the application does: shell_key_grabber ACCELERATOR...
// Prints {"event":"grabbed","accelerator":...} or {"event":"refused",...} per accelerator, then
// {"event":"ready"}, and {"event":"pressed","accelerator":...} for each press until it is stopped.
#include <glib.h>

#include <cstdio>
#include <string>

#include "desktop/global_shortcuts.h"

namespace {

void say(const std::string& event, const std::string& accelerator) {
  std::printf("{\"event\":\"%s\",\"accelerator\":\"%s\"}\n", event.c_str(), accelerator.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  auto shortcuts = desktop::open_x11_global_shortcuts();
  if (!shortcuts) {
    std::fprintf(stderr, "%s\n", shortcuts.error().c_str());
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string accelerator = argv[i];
    auto registered = (*shortcuts)->register_shortcut(accelerator, [accelerator] { say("pressed", accelerator); });
    say(registered ? "grabbed" : "refused", accelerator);
  }
  std::printf("{\"event\":\"ready\"}\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
