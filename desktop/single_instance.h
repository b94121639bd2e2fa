#pragma once

#include "kit/result.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace desktop {

// What a later launch hands to the running instance: its argument list (program name first) and working directory.
// Texts are byte strings as the process got them; they need not be UTF-8.
struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

// Framing of one message on the channel, all integers big-endian:
//   "VNL1", u32 payload length, payload
//   payload = u32 cwd length, cwd bytes, u32 argument count, then per argument u32 length and its bytes.
// No text may hold a NUL byte (neither arguments nor paths can). The whole frame is at most kMaxLaunchFrameBytes.
// The instance answers a complete, valid frame with the single byte kLaunchAck and then closes the connection.
inline constexpr std::string_view kLaunchMagic = "VNL1";
inline constexpr std::size_t kLaunchHeaderBytes = 8;
inline constexpr std::size_t kMaxLaunchFrameBytes = std::size_t{1} << 20;
inline constexpr char kLaunchAck = '\x06';

// The frame of a message; fails when it would exceed kMaxLaunchFrameBytes or a text holds a NUL. Any thread.
varnel::Result<std::string> encode_launch_message(const LaunchMessage& message);

// Decodes exactly one whole frame (no trailing bytes). Any thread.
varnel::Result<LaunchMessage> decode_launch_message(std::string_view frame);

// Collects one frame from a stream that arrives in pieces; refuses an oversized length as soon as the header is in,
// before the payload is read. One reader per connection; not thread-safe.
class LaunchFrameReader {
 public:
  enum class State { NeedMore, Complete, Invalid };

  // Adds received bytes. Bytes beyond the end of the frame make it Invalid.
  State feed(std::string_view bytes);
  State state() const { return m_state; }
  // The decoded message; only after feed returned Complete.
  const LaunchMessage& message() const { return m_message; }
  const std::string& error() const { return m_error; }

 private:
  State m_state = State::NeedMore;
  std::string m_buffer;
  std::size_t m_expected = 0;  // whole frame length once the header is in
  LaunchMessage m_message;
  std::string m_error;
};

// The kernel's record of the process at the other end of a Unix stream socket (SO_PEERCRED).
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The peer of a connected Unix socket. Any thread.
varnel::Result<PeerCredentials> peer_credentials(int fd);

// Only a process of the same user id may talk to the instance, in either direction.
inline bool peer_allowed(const PeerCredentials& peer, uid_t own_uid) { return peer.uid == own_uid; }

// $XDG_RUNTIME_DIR/<identifier>, e.g. the bundle identifier (GLib's user runtime folder when the variable is
// unset). Any thread.
std::string default_instance_dir(const std::string& identifier);

// The running instance's end of the channel: listens on the socket in the instance folder and hands every valid
// message from a process of its own user id to the handler, on the thread that runs GLib's default main context
// (the main thread). Holds the instance lock for its whole life; destroying it stops listening and removes the
// socket. Main thread only; not copyable or movable (the main-loop sources point at it).
class InstanceListener {
 public:
  using Handler = std::function<void(LaunchMessage)>;
  // Told about each connection refused by the peer check, with the peer's user id (for the log).
  using RefusedHandler = std::function<void(uid_t)>;

  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Messages that arrive while no handler is set wait (at most kMaxPending, older ones dropped) and are handed
  // over, in order, when one is set.
  void set_handler(Handler handler);
  void set_refused_handler(RefusedHandler handler);
  const std::string& socket_path() const;

  static constexpr std::size_t kMaxPending = 64;

  struct Impl;

 private:
  friend struct InstanceAccess;
  explicit InstanceListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// This process is the running instance.
struct PrimaryInstance {
  std::unique_ptr<InstanceListener> listener;
};
// The running instance took the message; the caller ends the process with exit code 0.
struct HandedOver {};
// The channel cannot be set up, or what answers is no instance of this user; the caller runs as an instance of its
// own that does not listen. The reason is for the log.
struct StandaloneInstance {
  std::string reason;
};
// An instance of this user runs but did not take the launch (too large a message, no answer in time, a refusal):
// the caller ends the process with an error and starts nothing, since a second instance beside the running one
// would share its data. The reason is for the user.
struct HandOverFailed {
  std::string reason;
};
using InstanceRole = std::variant<PrimaryInstance, HandedOver, StandaloneInstance, HandOverFailed>;

struct SingleInstanceOptions {
  std::string dir;  // the instance folder; created 0700 when missing
  // Which instance of the folder: part of the socket's and the lock's names (instance-<key>.sock), so that one
  // folder holds an instance per key (a display); empty: instance.sock. A file-name part, without "/".
  std::string key;
  LaunchMessage launch;         // what to hand over when another instance runs
  int reply_timeout_ms = 5000;  // how long a later launch waits for the instance's acknowledgement
};

// Becomes the running instance or hands the launch to the one that runs. A socket left behind by an instance that
// died (kill -9) is taken over. Call before anything else of the application starts (no config read yet); the
// listener's sources attach to GLib's default main context. Main thread.
InstanceRole try_become_primary(const SingleInstanceOptions& options);

}  // namespace desktop
