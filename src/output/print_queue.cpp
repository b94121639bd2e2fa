/*
 * Decides from one flag and one list whether a print runs now or waits. The list is emptied as it
 * is handed out, so a second load finds nothing to repeat.
 */
#include "src/output/print_queue.h"

#include <algorithm>
#include <utility>

namespace varnel {

PrintStep PrintQueue::request(std::uint64_t id, std::string script, bool window_exists) {
  if (!window_exists) {
    // A flag left over from an earlier window would send the next print into a page that has not
    // loaded.
    m_loaded = false;
    m_waiting.push_back({id, std::move(script)});
    return PrintStep::CreateWindow;
  }
  if (m_loaded) return PrintStep::Inject;
  m_waiting.push_back({id, std::move(script)});
  return PrintStep::Wait;
}

void PrintQueue::load_started() { m_loaded = false; }

std::vector<PendingPrint> PrintQueue::load_finished() {
  m_loaded = true;
  return std::exchange(m_waiting, {});
}

std::vector<PendingPrint> PrintQueue::window_gone() {
  m_loaded = false;
  return std::exchange(m_waiting, {});
}

bool PrintQueue::forget(std::uint64_t id) {
  const auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [id](const PendingPrint& p) { return p.id == id; });
  if (it == m_waiting.end()) return false;
  m_waiting.erase(it);
  return true;
}

}  // namespace varnel
