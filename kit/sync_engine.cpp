/*
 * Gives callers snapshots of the engine's state and lets them wait on it. The queue, store jobs
 * and last summary are read under the engine lock, outbox entries under the outbox's own lock, and
 * no function here holds both. The waits look at the counts repeatedly and sleep with no lock
 * held, so the engine's threads can make progress between looks.
 */
#include "kit/sync_engine.h"

#include <algorithm>
#include <array>
#include <thread>

#include "kit/regular_file.h"

namespace varnel::kit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SystemSyncClock final : public SyncClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  void sleep_for(std::chrono::milliseconds step) const override { std::this_thread::sleep_for(step); }
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
};

// Polls the engine's counts until `settled` holds for them or the limit passes: the counts change on the
// engine's own threads, which signal nobody outside.
template <typename Settled>
bool wait_counts(const SyncEngine& engine, std::chrono::milliseconds limit, Settled settled) {
  // The limit runs on the real steady clock, not the engine's SyncClock, so a fake clock cannot
  // stretch it.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Tested before the deadline, so a limit of zero still gets one look.
    if (settled(engine.counts())) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

std::shared_ptr<const SyncClock> system_sync_clock() {
  static const auto clock = std::make_shared<const SystemSyncClock>();
  return clock;
}

std::string sync_timestamp(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // Fills the caller's own tm, where localtime would share one static buffer between threads.
  localtime_r(&seconds, &local);
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  // The count leaves out the terminator: 19 for a four-digit year.
  return std::string(text.data(), n);
}

SyncEngine::SyncEngine(Options options)
    : m_backend(std::move(options.backend)),
      m_clock(options.clock ? std::move(options.clock) : system_sync_clock()),
      m_data_dir(std::move(options.data_dir)) {}

std::optional<SyncBytes> SyncEngine::load_outbox_upload(const std::string& remote_path) {
  if (!m_outbox) return std::nullopt;
  // Held through the blob read as well, since `entry` points into the list.
  const std::lock_guard lock(m_outbox->mutex);
  const auto& entries = m_outbox->entries;
  auto entry =
      std::find_if(entries.begin(), entries.end(), [&](const OutboxEntry& e) { return e.remote_path == remote_path; });
  // The name is checked before it becomes part of a path; one that fails counts as absent.
  if (entry == entries.end() || !is_outbox_blob_name(entry->blob)) return std::nullopt;
  std::optional<std::string> blob = read_whole_file(m_outbox->blob_path(entry->blob), kMaxBlobBytes);
  if (!blob) return std::nullopt;
  return std::make_shared<const std::vector<std::uint8_t>>(blob->begin(), blob->end());
}

SyncEngine::Counts SyncEngine::counts() const {
  const std::lock_guard lock(m_mutex);
  Counts counts;
  counts.queued = m_queue.size();
  // Attempts of 0, 2 and 1 give queued 3 and failed_pending 2.
  counts.failed_pending = static_cast<std::size_t>(
      std::count_if(m_queue.begin(), m_queue.end(), [](const PendingUpload& t) { return t.attempts > 0; }));
  counts.worker_running = m_running;
  counts.storing = m_store_jobs.size();
  counts.in_attempt = m_in_attempt.size();
  return counts;
}

std::optional<PassSummary> SyncEngine::last_summary() const {
  const std::lock_guard lock(m_mutex);
  return m_last;
}

std::vector<HistoryRecord> SyncEngine::history_snapshot() const {
  return m_history ? m_history->snapshot() : std::vector<HistoryRecord>{};
}

std::vector<OutboxEntry> SyncEngine::outbox_snapshot() const {
  if (!m_outbox) return {};
  const std::lock_guard lock(m_outbox->mutex);
  return m_outbox->entries;
}

bool SyncEngine::wait_idle(std::chrono::milliseconds limit) const {
  // The four values come from one hold of the engine lock, so they describe the same moment.
  return wait_counts(*this, limit, [](const Counts& now) {
    return now.queued == 0 && now.storing == 0 && now.in_attempt == 0 && !now.worker_running;
  });
}

bool SyncEngine::wait_stored(std::chrono::milliseconds limit) const {
  return wait_counts(*this, limit, [](const Counts& now) { return now.storing == 0; });
}

}  // namespace varnel::kit
