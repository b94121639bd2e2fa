#pragma once

// The bookkeeping of the "print" window: which prints wait for its page and when they are handed over. Pure
// logic; the caller guards it with a lock.

#include <cstdint>
#include <string>
#include <vector>

namespace varnel {

// What the caller does with a new print.
enum class PrintStep {
  CreateWindow,  // no window yet: build it; the print waits for its page
  Inject,        // the page has loaded: run the print's script in it now
  Wait,          // the page is still loading: the print waits for it
};

// One print waiting for the page, and the id the caller's answer waits on.
struct PendingPrint {
  std::uint64_t id = 0;
  std::string script;
};

// Every print is handed to the page exactly once, in request order: at once when the page has loaded, else when
// it finishes loading. A waiting print is forgotten once handed over, when the window goes or when it is given
// up, so a reload of the page prints nothing again. Not thread-safe.
class PrintQueue {
 public:
  // Registers a print; `window_exists` says whether the "print" window is there.
  PrintStep request(std::uint64_t id, std::string script, bool window_exists);
  // The page of the window started loading (again).
  void load_started();
  // The page finished loading: the waiting prints, to run now in order.
  std::vector<PendingPrint> load_finished();
  // The window could not be built or has gone: the waiting prints, which will never run.
  std::vector<PendingPrint> window_gone();
  // Gives up a waiting print; false when it was handed over already (or never waited).
  bool forget(std::uint64_t id);
  bool loaded() const { return m_loaded; }

 private:
  bool m_loaded = false;
  std::vector<PendingPrint> m_waiting;
};

}  // namespace varnel
