#include "kit/thread.h"

#include <pthread.h>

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

}  // namespace varnel::kit
