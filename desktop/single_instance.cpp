#include "desktop/single_instance.h"

#include "kit/posix_io.h"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

namespace desktop {

namespace {

constexpr std::string_view kInstanceName = "instance";
// A connection that has not delivered its frame by then is dropped, so a stuck peer cannot hold a slot.
constexpr guint kConnectionTimeoutMs = 5000;
// Connections read at a time. Further launches wait in the listen backlog (as long as the system allows, then in
// their own connect) until one of these ends, so none is turned away while the main loop is busy.
constexpr std::size_t kMaxConnections = 16;

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xff));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

std::uint32_t get_u32(std::string_view in, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])); };
  return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

using varnel::kit::errno_text;
using Fd = varnel::kit::UniqueFd;

varnel::Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return varnel::fail("instance socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void set_timeout(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

enum class ConnectOutcome { Connected, NoneListening, Failed };

struct Connected {
  ConnectOutcome outcome;
  Fd fd;
  std::string error;
};

Connected connect_to(const std::string& path) {
  auto addr = socket_address(path);
  if (!addr) return {ConnectOutcome::Failed, Fd{}, addr.error()};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {ConnectOutcome::Failed, Fd{}, errno_text("socket", errno)};
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return {ConnectOutcome::Connected, std::move(fd), {}};
  const int err = errno;
  // No socket, or a socket nobody listens on (its instance died): the launch may become the instance.
  if (err == ENOENT || err == ECONNREFUSED) return {ConnectOutcome::NoneListening, Fd{}, errno_text("connect", err)};
  return {ConnectOutcome::Failed, Fd{}, errno_text("connect", err)};
}

// Sends the launch over a connected socket and waits for the acknowledgement.
InstanceRole hand_over(Fd fd, const SingleInstanceOptions& options) {
  const auto peer = peer_credentials(fd.get());
  if (!peer) return StandaloneInstance{peer.error()};
  if (!peer_allowed(*peer, ::geteuid())) {
    return StandaloneInstance{"instance socket belongs to user id " + std::to_string(peer->uid)};
  }
  const auto frame = encode_launch_message(options.launch);
  if (!frame) return HandOverFailed{frame.error()};
  set_timeout(fd.get(), SO_SNDTIMEO, options.reply_timeout_ms);
  set_timeout(fd.get(), SO_RCVTIMEO, options.reply_timeout_ms);
  if (!send_all(fd.get(), *frame)) return HandOverFailed{errno_text("send to instance", errno)};
  char ack = 0;
  ssize_t n;
  do {
    n = ::recv(fd.get(), &ack, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 1 && ack == kLaunchAck) return HandedOver{};
  if (n < 0) return HandOverFailed{errno_text("no answer from instance", errno)};
  return HandOverFailed{"instance refused the launch"};
}

// Creates the instance folder 0700, or checks that an existing one is a real folder of this user and closes it to
// others again.
varnel::Status ensure_private_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    // The parent may be missing (a runtime folder that was never made); make it, then the folder.
    if (errno != ENOENT || g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
      return varnel::fail(errno_text(("create " + dir).c_str(), errno));
    }
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return varnel::fail(errno_text(("stat " + dir).c_str(), errno));
  if (!S_ISDIR(st.st_mode)) return varnel::fail(dir + " is not a folder");
  if (st.st_uid != ::geteuid()) return varnel::fail(dir + " belongs to user id " + std::to_string(st.st_uid));
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return varnel::fail(errno_text(("chmod " + dir).c_str(), errno));
  }
  return varnel::ok();
}

}  // namespace

varnel::Result<std::string> encode_launch_message(const LaunchMessage& message) {
  auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  std::size_t size = kLaunchHeaderBytes + 4 + message.cwd.size() + 4;
  if (has_nul(message.cwd)) return varnel::fail("working directory holds a NUL byte");
  for (const auto& arg : message.args) {
    if (has_nul(arg)) return varnel::fail("argument holds a NUL byte");
    size += 4 + arg.size();
    if (size > kMaxLaunchFrameBytes) break;
  }
  if (size > kMaxLaunchFrameBytes) return varnel::fail("launch message too large");
  std::string out;
  out.reserve(size);
  out.append(kLaunchMagic);
  put_u32(out, static_cast<std::uint32_t>(size - kLaunchHeaderBytes));
  put_u32(out, static_cast<std::uint32_t>(message.cwd.size()));
  out.append(message.cwd);
  put_u32(out, static_cast<std::uint32_t>(message.args.size()));
  for (const auto& arg : message.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out.append(arg);
  }
  return out;
}

namespace {

varnel::Result<std::size_t> frame_length(std::string_view header) {
  if (header.substr(0, 4) != kLaunchMagic) return varnel::fail("not a launch message");
  const std::size_t total = kLaunchHeaderBytes + get_u32(header, 4);
  if (total > kMaxLaunchFrameBytes) return varnel::fail("launch message too large");
  return total;
}

}  // namespace

varnel::Result<LaunchMessage> decode_launch_message(std::string_view frame) {
  if (frame.size() < kLaunchHeaderBytes) return varnel::fail("truncated launch message");
  const auto total = frame_length(frame);
  if (!total) return varnel::fail(total.error());
  if (frame.size() < *total) return varnel::fail("truncated launch message");
  if (frame.size() > *total) return varnel::fail("bytes after the launch message");
  std::string_view payload = frame.substr(kLaunchHeaderBytes);
  std::size_t at = 0;
  auto read_text = [&](std::string& out) -> bool {
    if (payload.size() - at < 4) return false;
    const std::uint32_t len = get_u32(payload, at);
    at += 4;
    if (payload.size() - at < len) return false;
    out.assign(payload.substr(at, len));
    at += len;
    return out.find('\0') == std::string::npos;
  };
  LaunchMessage message;
  if (!read_text(message.cwd)) return varnel::fail("malformed working directory");
  if (payload.size() - at < 4) return varnel::fail("missing argument count");
  const std::uint32_t count = get_u32(payload, at);
  at += 4;
  // Each argument takes at least its 4-byte length, which bounds the count before anything is allocated.
  if (count > (payload.size() - at) / 4) return varnel::fail("argument count exceeds the message");
  message.args.resize(count);
  for (auto& arg : message.args) {
    if (!read_text(arg)) return varnel::fail("malformed argument");
  }
  if (at != payload.size()) return varnel::fail("bytes after the last argument");
  return message;
}

LaunchFrameReader::State LaunchFrameReader::feed(std::string_view bytes) {
  if (m_state != State::NeedMore) {
    if (!bytes.empty()) {
      m_state = State::Invalid;
      m_error = "bytes after the launch message";
    }
    return m_state;
  }
  m_buffer.append(bytes);
  if (m_expected == 0 && m_buffer.size() >= kLaunchHeaderBytes) {
    const auto total = frame_length(m_buffer);
    if (!total) {
      m_state = State::Invalid;
      m_error = total.error();
      return m_state;
    }
    m_expected = *total;
  }
  if (m_expected == 0 || m_buffer.size() < m_expected) return m_state;
  auto decoded = decode_launch_message(m_buffer);
  if (!decoded) {
    m_state = State::Invalid;
    m_error = decoded.error();
  } else {
    m_state = State::Complete;
    m_message = std::move(decoded).value();
  }
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  return m_state;
}

varnel::Result<PeerCredentials> peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return varnel::fail(errno_text("SO_PEERCRED", errno));
  }
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

std::string default_instance_dir(const std::string& identifier) {
  const char* env = std::getenv("XDG_RUNTIME_DIR");
  const std::string base = env != nullptr && *env != '\0' ? env : g_get_user_runtime_dir();
  return base + "/" + identifier;
}

struct InstanceListener::Impl {
  struct Connection {
    Impl* owner = nullptr;
    Fd fd;
    guint read_source = 0;
    guint timeout_source = 0;
    LaunchFrameReader reader;
  };

  std::string socket_path;
  Fd lock_fd;
  Fd listen_fd;
  ino_t socket_inode = 0;
  guint accept_source = 0;
  std::map<Connection*, std::unique_ptr<Connection>> connections;
  std::deque<LaunchMessage> pending;
  Handler handler;
  RefusedHandler refused;
  bool destroying = false;

  void watch_backlog() { accept_source = g_unix_fd_add(listen_fd.get(), G_IO_IN, &Impl::on_accept, this); }

  ~Impl() {
    destroying = true;
    if (accept_source != 0) g_source_remove(accept_source);
    while (!connections.empty()) drop(connections.begin()->first);
    // Remove the socket only while it is still the one this instance bound.
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) == 0 && st.st_ino == socket_inode) ::unlink(socket_path.c_str());
  }

  void drop(Connection* conn) {
    if (conn->read_source != 0) g_source_remove(conn->read_source);
    if (conn->timeout_source != 0) g_source_remove(conn->timeout_source);
    connections.erase(conn);
    // A slot is free: launches waiting in the backlog are taken again.
    if (accept_source == 0 && !destroying) watch_backlog();
  }

  void deliver(LaunchMessage message) {
    if (handler) {
      // A copy of the handler: it may replace itself or the listener's handler while it runs.
      auto call = handler;
      call(std::move(message));
      return;
    }
    if (pending.size() == kMaxPending) pending.pop_front();
    pending.push_back(std::move(message));
  }

  static gboolean on_accept(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
      if (self->connections.size() >= kMaxConnections) {
        // The rest stay queued in the kernel; drop() watches the backlog again.
        self->accept_source = 0;
        return G_SOURCE_REMOVE;
      }
      Fd conn_fd(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!conn_fd) break;
      const auto peer = peer_credentials(conn_fd.get());
      if (!peer || !peer_allowed(*peer, ::geteuid())) {
        if (peer && self->refused) self->refused(peer->uid);
        continue;  // closing the connection is the refusal; nothing is read from it
      }
      auto conn = std::make_unique<Connection>();
      conn->owner = self;
      conn->fd = std::move(conn_fd);
      Connection* raw = conn.get();
      raw->read_source = g_unix_fd_add(raw->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                       &Impl::on_readable, raw);
      raw->timeout_source = g_timeout_add(kConnectionTimeoutMs, &Impl::on_timeout, raw);
      self->connections.emplace(raw, std::move(conn));
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* conn = static_cast<Connection*>(data);
    conn->timeout_source = 0;  // this source ends by returning REMOVE
    conn->owner->drop(conn);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* conn = static_cast<Connection*>(data);
    Impl* self = conn->owner;
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        if (conn->reader.feed(std::string_view(buf, static_cast<std::size_t>(n))) !=
            LaunchFrameReader::State::NeedMore) {
          break;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      break;  // end of stream or error before a whole frame
    }
    conn->read_source = 0;  // returning REMOVE ends it
    if (conn->reader.state() != LaunchFrameReader::State::Complete) {
      self->drop(conn);
      return G_SOURCE_REMOVE;
    }
    LaunchMessage message = conn->reader.message();
    const char ack = kLaunchAck;
    // A launch that stopped waiting (its own timeout) was told it failed; it is not acted on behind its back.
    const bool told = ::send(fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
    self->drop(conn);
    // Last: the handler may destroy the listener.
    if (told) self->deliver(std::move(message));
    return G_SOURCE_REMOVE;
  }
};

struct InstanceAccess {
  static std::unique_ptr<InstanceListener> make(std::unique_ptr<InstanceListener::Impl> impl) {
    return std::unique_ptr<InstanceListener>(new InstanceListener(std::move(impl)));
  }
};

InstanceListener::InstanceListener(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
InstanceListener::~InstanceListener() = default;

void InstanceListener::set_handler(Handler handler) {
  m_impl->handler = std::move(handler);
  while (m_impl->handler && !m_impl->pending.empty()) {
    LaunchMessage next = std::move(m_impl->pending.front());
    m_impl->pending.pop_front();
    m_impl->deliver(std::move(next));
  }
}

void InstanceListener::set_refused_handler(RefusedHandler handler) { m_impl->refused = std::move(handler); }

const std::string& InstanceListener::socket_path() const { return m_impl->socket_path; }

namespace {

varnel::Result<std::unique_ptr<InstanceListener::Impl>> listen_at(const std::string& path, Fd lock_fd) {
  auto addr = socket_address(path);
  if (!addr) return varnel::fail(addr.error());
  // The lock is held, so any socket file left here belongs to an instance that is gone.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return varnel::fail(errno_text("remove stale socket", errno));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return varnel::fail(errno_text("socket", errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0) {
    return varnel::fail(errno_text("bind", errno));
  }
  // As long a queue as the system allows: launches wait there while the main loop is busy.
  if (::listen(fd.get(), SOMAXCONN) != 0) return varnel::fail(errno_text("listen", errno));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return varnel::fail(errno_text("stat socket", errno));
  auto impl = std::make_unique<InstanceListener::Impl>();
  impl->socket_path = path;
  impl->socket_inode = st.st_ino;
  impl->lock_fd = std::move(lock_fd);
  impl->listen_fd = std::move(fd);
  impl->watch_backlog();
  return impl;
}

}  // namespace

InstanceRole try_become_primary(const SingleInstanceOptions& options) {
  if (options.key.find('/') != std::string::npos) return StandaloneInstance{"instance key holds a \"/\""};
  const std::string name =
      options.key.empty() ? std::string(kInstanceName) : std::string(kInstanceName) + "-" + options.key;
  const std::string socket_path = options.dir + "/" + name + ".sock";
  const std::string lock_path = options.dir + "/" + name + ".lock";

  auto first = connect_to(socket_path);
  if (first.outcome == ConnectOutcome::Connected) return hand_over(std::move(first.fd), options);
  if (first.outcome == ConnectOutcome::Failed) return StandaloneInstance{first.error};

  if (auto dir = ensure_private_dir(options.dir); !dir) return StandaloneInstance{dir.error()};
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return StandaloneInstance{errno_text("open instance lock", errno)};

  // The instance holds the lock for its whole life; the kernel drops it when that process dies, however it dies.
  // A held lock with no socket yet is an instance still starting: wait for its socket a little.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.reply_timeout_ms);
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return StandaloneInstance{errno_text("lock instance", errno)};
    auto again = connect_to(socket_path);
    if (again.outcome == ConnectOutcome::Connected) return hand_over(std::move(again.fd), options);
    if (again.outcome == ConnectOutcome::Failed) return StandaloneInstance{again.error};
    if (std::chrono::steady_clock::now() > deadline) return HandOverFailed{"instance lock held but nobody listens"};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  auto impl = listen_at(socket_path, std::move(lock));
  if (!impl) return StandaloneInstance{impl.error()};
  return PrimaryInstance{InstanceAccess::make(std::move(impl).value())};
}

}  // namespace desktop
