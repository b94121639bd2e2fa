#include "kit/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

namespace varnel::kit {

Status spawn_detached(std::string_view name, std::function<void()> work) {
  // Linux keeps 15 bytes of a thread name and refuses a longer one whole.
  constexpr std::size_t kNameBytes = 15;
  try {
    std::thread thread([name = std::string(name.substr(0, kNameBytes)), work = std::move(work)] {
      if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
      work();
    });
    thread.detach();
    return ok();
  } catch (const std::exception& error) {
    return fail(std::string("failed to start thread ") + std::string(name) + ": " + error.what());
  }
}

Status lower_this_thread_priority() {
  constexpr int kSteps = 10;
  // Linux keeps a nice value per thread: given this thread's id, only this thread changes.
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return fail(std::string("cannot read the thread's priority: ") + std::strerror(errno));
  if (setpriority(PRIO_PROCESS, self, std::min(now + kSteps, 19)) != 0) {
    return fail(std::string("cannot lower the thread's priority: ") + std::strerror(errno));
  }
  return ok();
}

}  // namespace varnel::kit
