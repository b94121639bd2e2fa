// Crash safety of the upload queue: a program queueing 200 captures against a faulty server is killed with SIGKILL
// at random moments and started again; every capture it had queued must end on the server or in the outbox, and
// after a last run against a healthy server all of them are on it, each once, and the outbox is empty. Run twice:
// queueing on the calling thread (`enqueue_upload`) and the way captures are queued (`enqueue_capture`, stored by
// the engine's own thread).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>

#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "kit/sync_outbox.h"
#include "src/sync/credentials.h"
#include "src/sync/sync_app.h"
#include "tests/unit/sync/dav_servers.h"

extern char** environ;

namespace varnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::ScriptedDav;
using test_support::TempDir;

constexpr int kCaptures = 200;
constexpr int kAckFd = 3;

std::string capture_path(int i) { return "crash/2024-05-01/c" + std::to_string(i) + ".png"; }
std::string capture_bytes(int i) {
  return "capture " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 300, 'x');
}

void ack(const std::string& line) {
  const std::string text = line + "\n";
  (void)::write(kAckFd, text.data(), text.size());
}

// The program under test when started by the test below: resumes the outbox, queues the captures from
// VARNEL_SYNC_CRASH_FROM on, acknowledging each once it is in the outbox, then waits until everything is
// uploaded. With VARNEL_SYNC_CRASH_MODE=capture each goes through `enqueue_capture` and is acknowledged once the
// store thread is done with it; one the last run stored but could not acknowledge is already in the outbox and is
// not queued again (it would take the next free name).
TEST(SyncCrashChild, QueuesCaptures) {
  const char* dir = std::getenv("VARNEL_SYNC_CRASH_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs only as the crash test's child";
  ack("up");
  SyncSettings settings;
  settings.enabled = true;
  settings.server_url = std::getenv("VARNEL_SYNC_CRASH_URL");
  settings.username = "alice";
  auto store = std::make_shared<MemoryCredentialStore>();
  ASSERT_TRUE(store->set("alice", "pw"));
  SyncEngineOptions options;
  options.store = store;
  options.data_dir = fs::path(dir);
  options.settings = [settings] { return settings; };
  options.request_timeout = 5s;
  auto engine = open_sync_engine_with(options);
  ASSERT_FALSE(engine->core().locked_out());
  const bool captures = std::string_view(std::getenv("VARNEL_SYNC_CRASH_MODE")) == "capture";
  std::set<std::string> resumed;
  for (const kit::OutboxEntry& entry : engine->core().outbox_snapshot()) resumed.insert(entry.remote_path);
  for (int i = std::atoi(std::getenv("VARNEL_SYNC_CRASH_FROM")); i < kCaptures; ++i) {
    const std::string bytes = capture_bytes(i);
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    if (!captures) {
      ASSERT_TRUE(engine->core().enqueue_upload(true, capture_path(i), std::move(shared)));
      engine->core().ensure_flush_worker();
    } else if (!resumed.contains(capture_path(i))) {
      engine->core().enqueue_capture(true, capture_path(i), std::move(shared));
      while (engine->core().counts().storing > 0) std::this_thread::sleep_for(1ms);
    }
    ack(std::to_string(i));
  }
  ASSERT_TRUE(engine->core().wait_idle(120s));
  ack("idle");
}

struct Child {
  pid_t pid = -1;
  int fd = -1;
};

Child start_child(const fs::path& data, const std::string& url, int from, const std::string& mode) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (char** item = environ; *item != nullptr; ++item) env.emplace_back(*item);
  env.push_back("VARNEL_SYNC_CRASH_DIR=" + data.string());
  env.push_back("VARNEL_SYNC_CRASH_URL=" + url);
  env.push_back("VARNEL_SYNC_CRASH_FROM=" + std::to_string(from));
  env.push_back("VARNEL_SYNC_CRASH_MODE=" + mode);
  std::vector<char*> envp;
  for (std::string& item : env) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SyncCrashChild.QueuesCaptures";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[1], kAckFd);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Reads one line; empty when none came within the limit or the output ended.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd poll_fd{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) return {};
    char c = 0;
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Waits until the child is up and has acknowledged its first capture (or is idle), so that the random kill that
// follows lands in its work and not in its start-up or the engine's opening (seconds under the sanitizers on a busy
// machine). False when that never came.
bool wait_first_ack(int fd, int& highest, bool& idle) {
  if (read_line(fd, 60s) != "up") return false;
  const std::string line = read_line(fd, 60s);
  if (line.empty()) return false;
  if (line == "idle") {
    idle = true;
  } else {
    highest = std::max(highest, std::stoi(line));
  }
  return true;
}

// Reads acknowledgements until the deadline (or end of output); the highest capture number seen, and whether the
// child reported it was idle.
void read_acks(int fd, std::chrono::steady_clock::time_point deadline, int& highest, bool& idle) {
  std::string pending;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd poll_fd{fd, POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      if (line == "idle") {
        idle = true;
      } else {
        highest = std::max(highest, std::stoi(line));
      }
    }
  }
}

// Captures 0..acknowledged that are neither on the server with their bytes nor in the outbox with them.
std::vector<int> lost_captures(const fs::path& data, const fs::path& server_root, int acknowledged) {
  std::map<std::string, std::string> outbox;
  if (auto entries = kit::parse_outbox_index(read_text(data / "outbox" / "index.json"))) {
    for (const kit::OutboxEntry& entry : *entries) {
      outbox[entry.remote_path] = read_text(data / "outbox" / "blobs" / entry.blob);
    }
  }
  std::vector<int> lost;
  for (int i = 0; i <= acknowledged; ++i) {
    const fs::path on_server = server_root / capture_path(i);
    const bool uploaded = fs::exists(on_server) && read_text(on_server) == capture_bytes(i);
    const auto stored = outbox.find(capture_path(i));
    if (!uploaded && (stored == outbox.end() || stored->second != capture_bytes(i))) lost.push_back(i);
  }
  return lost;
}

class SyncCrash : public ::testing::TestWithParam<std::string> {};

TEST_P(SyncCrash, KilledAtRandomPointsLosesNothing) {
  ScriptedDav server(0.3);
  TempDir data;
  std::mt19937 random(20240501);
  std::uniform_int_distribution<int> kill_after_ms(50, 700);
  int acknowledged = -1;
  int rounds = 0;
  while (acknowledged + 1 < kCaptures && rounds < 20) {
    ++rounds;
    Child child = start_child(data.path(), server.url(), acknowledged + 1, GetParam());
    bool idle = false;
    ASSERT_TRUE(wait_first_ack(child.fd, acknowledged, idle)) << "round " << rounds << ": the child never queued";
    read_acks(child.fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after_ms(random)),
              acknowledged, idle);
    test_support::stop_program(child.pid, SIGKILL);
    read_acks(child.fd, std::chrono::steady_clock::now() + 200ms, acknowledged, idle);
    ::close(child.fd);
    const std::vector<int> lost = lost_captures(data.path(), server.root(), acknowledged);
    ASSERT_TRUE(lost.empty()) << "round " << rounds << ": capture " << lost.front() << " lost";
  }
  EXPECT_GT(acknowledged, 0) << "no capture was queued in " << rounds << " rounds";

  // A last run against a healthy server queues the rest and sends everything that is left.
  ASSERT_EQ(std::system(("curl -s -X POST " + server.url("control/healthy") + " >/dev/null").c_str()), 0);
  Child child = start_child(data.path(), server.url(), acknowledged + 1, GetParam());
  bool idle = false;
  ASSERT_TRUE(wait_first_ack(child.fd, acknowledged, idle));
  read_acks(child.fd, std::chrono::steady_clock::now() + 120s, acknowledged, idle);
  test_support::stop_program(child.pid, SIGKILL);
  ::close(child.fd);
  ASSERT_TRUE(idle);

  std::set<std::string> on_server;
  for (const auto& entry : fs::recursive_directory_iterator(server.root())) {
    if (entry.is_regular_file()) on_server.insert(fs::relative(entry.path(), server.root()).string());
  }
  std::set<std::string> expected;
  for (int i = 0; i < kCaptures; ++i) expected.insert(capture_path(i));
  EXPECT_EQ(on_server, expected);
  EXPECT_TRUE(lost_captures(data.path(), server.root(), kCaptures - 1).empty());
  EXPECT_EQ(read_text(data.path() / "outbox" / "index.json"), "[]");
}

INSTANTIATE_TEST_SUITE_P(Queueing, SyncCrash, ::testing::Values("upload", "capture"),
                         [](const auto& row) { return row.param; });

}  // namespace
}  // namespace varnel
