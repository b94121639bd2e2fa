/*
 * Lets upload engine tests run without real waiting or a real server. The engine sleeps on a clock
 * that just adds the step to its time, and uploads through a pass that hands the task back to the
 * backend. The backend runs the test's hook, records the attempt with the clock's time and takes
 * the next scripted result. Clock and backend each lock their own state, so a test thread may look
 * on while the engine works.
 */
#pragma once

// A fake clock and a scripted server side for the upload engine's tests.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/sync_engine.h"

namespace varnel::test_support {

// Time moves only when the engine sleeps or the test advances it.
class FakeSyncClock final : public kit::SyncClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    const std::lock_guard lock(m_mutex);
    return m_now;
  }
  // The lock is released before the yield, so another thread can read the new time at once.
  // Without the yield, a polling loop would spin without giving others a turn.
  void sleep_for(std::chrono::milliseconds step) const override {
    {
      const std::lock_guard lock(m_mutex);
      m_now += step;
    }
    std::this_thread::yield();
  }
  std::chrono::system_clock::time_point wall_now() const override {
    const std::lock_guard lock(m_mutex);
    // Fake time starts at the steady clock's epoch, so the difference is the time slept so far:
    // after sleeps of 1000 and 500 ms the wall clock reads its start plus 1.5 s.
    return m_wall + (m_now - std::chrono::steady_clock::time_point{});
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::chrono::steady_clock::time_point m_now{};
  std::chrono::system_clock::time_point m_wall = std::chrono::system_clock::now();
};

// Answers each upload from a script per remote path (success once the script is used up) and records every
// attempt with the fake time it was made at.
class ScriptedBackend final : public kit::SyncBackend {
 public:
  struct Attempt {
    std::string path;
    std::string bytes;
    std::chrono::steady_clock::time_point at;
  };
  explicit ScriptedBackend(std::shared_ptr<const kit::SyncClock> clock) : m_clock(std::move(clock)) {}

  std::atomic<bool> is_enabled{true};
  // These optionals and the hook are read without the mutex, so set them while no engine thread
  // can be reading them.
  std::optional<kit::SyncError> check_error;
  std::optional<kit::SyncError> open_error;
  std::function<void(const kit::PendingUpload&)> during_upload;  // runs inside an attempt

  // Replaces what is left of an earlier script for the path; it does not append.
  void script(const std::string& path, std::vector<kit::SyncResult> results) {
    const std::lock_guard lock(m_mutex);
    m_script[path] = std::deque<kit::SyncResult>(results.begin(), results.end());
  }
  std::vector<Attempt> attempts() const {
    const std::lock_guard lock(m_mutex);
    return m_attempts;
  }

  bool enabled() override { return is_enabled; }
  std::optional<kit::SyncError> check() override { return check_error; }
  Result<std::unique_ptr<kit::SyncPass>, kit::SyncError> open_pass() override {
    // Fails before a pass exists, so no attempt is recorded.
    if (open_error) return Unexpected(*open_error);
    return std::unique_ptr<kit::SyncPass>(std::make_unique<Pass>(*this));
  }

 private:
  struct Pass final : kit::SyncPass {
    explicit Pass(ScriptedBackend& backend) : owner(backend) {}
    kit::UploadResult upload(const kit::PendingUpload& task) override {
      kit::SyncResult result = owner.answer(task);
      if (!result) return Unexpected(result.error());
      return task.remote_path;
    }
    // A reference, so the backend must outlive the passes it opened.
    ScriptedBackend& owner;
  };
  kit::SyncResult answer(const kit::PendingUpload& task) {
    // Runs before the lock is taken, so the hook may call script() or attempts() without deadlock,
    // and a script set there already decides this attempt.
    if (during_upload) during_upload(task);
    const std::lock_guard lock(m_mutex);
    m_attempts.push_back({task.remote_path, std::string(task.bytes->begin(), task.bytes->end()), m_clock->now()});
    // A path without a script gets an empty queue here, which counts as success.
    auto& queue = m_script[task.remote_path];
    if (queue.empty()) return {};
    kit::SyncResult result = queue.front();
    queue.pop_front();
    return result;
  }

  std::shared_ptr<const kit::SyncClock> m_clock;
  mutable std::mutex m_mutex;
  std::map<std::string, std::deque<kit::SyncResult>> m_script;
  std::vector<Attempt> m_attempts;
};

inline kit::SyncBytes bytes_of(std::string_view text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

}  // namespace varnel::test_support
