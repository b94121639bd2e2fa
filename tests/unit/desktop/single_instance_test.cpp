/*
 * Tests how a second launch of the program hands its arguments and working folder to the one
 * already running. The first part covers the message frame, written by encode_launch_message and
 * read back either whole or piece by piece through LaunchFrameReader, and then the check of who is
 * at the other end of a socket. The InstanceChannel tests join these over a real socket in a
 * temporary folder: try_become_primary makes the first caller the primary, whose listener passes
 * messages to its handler, while later callers get HandedOver, HandOverFailed or
 * StandaloneInstance. The primary is served from the GLib main context, so a test has to keep
 * iterating it while a launch waits.
 */
#include "desktop/single_instance.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <vector>

// The unit programs do not see GLib's headers; the library itself is linked through the desktop library.
extern "C" int g_main_context_iteration(void* context, int may_block);

namespace {

namespace fs = std::filesystem;

// Names table rows after their name member.
struct RowName {
  // A template, because gtest passes a different parameter info type for each table. The names
  // become part of the test names, so they must be unique within a table.
  template <class Info>
  std::string operator()(const Info& row) const {
    return row.param.name;
  }
};
using desktop::LaunchFrameReader;
using desktop::LaunchMessage;

// Writes the number with its highest byte first: 1000000 is 0x000F4240 and gives the bytes 00 0F
// 42 40. The braces build the string from four single characters, so zero bytes are kept.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff),
          static_cast<char>(v & 0xff)};
}

// The length counts the payload alone, without the 8 bytes of magic and length before it: a
// payload of 3 bytes makes a frame of 11.
std::string frame_of(const std::string& payload) {
  return "VNL1" + u32(static_cast<std::uint32_t>(payload.size())) + payload;
}

struct RoundTripRow {
  const char* name;
  LaunchMessage message;
};
void PrintTo(const RoundTripRow& row, std::ostream* os) { *os << row.name; }

class LaunchFraming : public testing::TestWithParam<RoundTripRow> {};

TEST_P(LaunchFraming, RoundTripsAndReadsInPieces) {
  const auto& message = GetParam().message;
  const auto frame = desktop::encode_launch_message(message);
  ASSERT_TRUE(frame) << frame.error();
  const auto decoded = desktop::decode_launch_message(*frame);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, message);

  // The stream may deliver the frame one byte at a time.
  LaunchFrameReader reader;
  for (std::size_t i = 0; i < frame->size(); ++i) {
    const auto state = reader.feed(std::string_view(*frame).substr(i, 1));
    // Complete may come only with the last byte; coming sooner would mean that a length was
    // misread. ASSERT stops at the first wrong state, as the ones after it would tell nothing new.
    ASSERT_EQ(state, i + 1 == frame->size() ? LaunchFrameReader::State::Complete : LaunchFrameReader::State::NeedMore)
        << "byte " << i;
  }
  EXPECT_EQ(reader.message(), message);
}

// An empty argument and no arguments at all are different messages and must stay so. Arguments and
// folders are plain bytes, as Linux paths are, so text that is not valid UTF-8 has to come back
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchFraming,
    testing::Values(RoundTripRow{"program_name_only", {{"varnel_app"}, "/home/u"}},
                    RoundTripRow{"no_arguments_empty_cwd", {{}, ""}},
                    RoundTripRow{"empty_argument_kept", {{"varnel", "", "pin"}, "/"}},
                    RoundTripRow{"utf8_and_spaces", {{"varnel", "pin", "/tmp/截图 1.png"}, "/home/ü"}},
                    RoundTripRow{"not_utf8_bytes", {{"varnel", std::string("\xff\xfe\x80", 3)}, "/tmp/\xc3"}},
                    RoundTripRow{"deep_link", {{"varnel_app", "varnel://auth/callback?code=a%20b&state=1"}, "/"}}),
    RowName{});

TEST(LaunchFramingLimits, LargestFrameFitsAndOneByteMoreIsRefused) {
  // Header 8 + cwd length 4 + count 4 + argument length 4 leaves this much for the one argument.
  const std::size_t room = desktop::kMaxLaunchFrameBytes - 20;
  LaunchMessage fits{{std::string(room, 'a')}, ""};
  const auto frame = desktop::encode_launch_message(fits);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), desktop::kMaxLaunchFrameBytes);
  EXPECT_TRUE(desktop::decode_launch_message(*frame));

  // One byte over the limit is turned down when encoding, before anything could be sent.
  LaunchMessage too_big{{std::string(room + 1, 'a')}, ""};
  EXPECT_FALSE(desktop::encode_launch_message(too_big));
}

TEST(LaunchFramingLimits, NulBytesCannotBeEncoded) {
  // The explicit length keeps the NUL inside the string; built from the literal alone it would end
  // after the a and encode without trouble.
  EXPECT_FALSE(desktop::encode_launch_message({{std::string("a\0b", 3)}, "/"}));
  EXPECT_FALSE(desktop::encode_launch_message({{"a"}, std::string("/\0", 2)}));
}

struct BadFrameRow {
  const char* name;
  std::string frame;
};
void PrintTo(const BadFrameRow& row, std::ostream* os) { *os << row.name; }

class LaunchFramingRejects : public testing::TestWithParam<BadFrameRow> {};

TEST_P(LaunchFramingRejects, DecodeAndStreamReaderBothRefuse) {
  const auto& frame = GetParam().frame;
  EXPECT_FALSE(desktop::decode_launch_message(frame));
  LaunchFrameReader reader;
  const auto state = reader.feed(frame);
  // A truncated frame never completes; everything else is refused outright.
  EXPECT_NE(state, LaunchFrameReader::State::Complete);
}

// The parts are folder length, folder, argument count, argument length and argument: 4 + 1 + 4 + 4
// + 1 = 14 bytes, or 22 with the header.
const std::string kGoodPayload = u32(1) + "/" + u32(1) + u32(1) + "a";

// Rows built with frame_of have a correct outer length, so only the inner fields can give them
// away: an argument claiming 10 bytes where 3 follow, or a folder claiming 50 where 4 do.
// payload_cut keeps 12 bytes, the header and the folder length, and header_only_cut keeps 6 of the
// header's 8.
INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchFramingRejects,
    testing::Values(BadFrameRow{"wrong_magic",
                                "VNL2" + u32(static_cast<std::uint32_t>(kGoodPayload.size())) + kGoodPayload},
                    BadFrameRow{"header_only_cut", "VNL1" + u32(4).substr(0, 2)},
                    BadFrameRow{"payload_cut", frame_of(kGoodPayload).substr(0, 12)},
                    BadFrameRow{"trailing_bytes", frame_of(kGoodPayload) + "x"},
                    BadFrameRow{"count_larger_than_payload", frame_of(u32(0) + u32(1000000))},
                    BadFrameRow{"argument_runs_past_end", frame_of(u32(0) + u32(1) + u32(10) + "abc")},
                    BadFrameRow{"cwd_runs_past_end", frame_of(u32(50) + "/tmp")},
                    BadFrameRow{"nul_in_argument", frame_of(u32(0) + u32(1) + u32(3) + std::string("a\0b", 3))},
                    BadFrameRow{"bytes_after_last_argument", frame_of(u32(0) + u32(0) + "zz")},
                    BadFrameRow{"missing_count", frame_of(u32(1) + "/")}),
    RowName{});

TEST(LaunchFrameReaderCap, OversizedLengthIsRefusedFromTheHeaderAlone) {
  LaunchFrameReader reader;
  // The limit covers the whole frame, so a payload of that size is 8 bytes too long once the
  // header is counted. No payload is fed, which shows that the reader refuses before waiting for
  // it.
  const std::string header = "VNL1" + u32(static_cast<std::uint32_t>(desktop::kMaxLaunchFrameBytes));
  EXPECT_EQ(reader.feed(header), LaunchFrameReader::State::Invalid);
  EXPECT_EQ(reader.error(), "launch message too large");
}

TEST(LaunchFrameReaderCap, BytesAfterACompleteFrameInvalidateIt) {
  LaunchFrameReader reader;
  const auto frame = desktop::encode_launch_message({{"a"}, "/"});
  ASSERT_EQ(reader.feed(*frame), LaunchFrameReader::State::Complete);
  // Complete is not final: a sender that goes on after its one message spoils it.
  EXPECT_EQ(reader.feed("x"), LaunchFrameReader::State::Invalid);
}

TEST(PeerCheck, SocketPairReportsThisProcess) {
  int fds[2];
  // This process makes both ends of the pair, so the peer seen from either end is the process
  // itself.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const auto peer = desktop::peer_credentials(fds[0]);
  ASSERT_TRUE(peer) << peer.error();
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_TRUE(desktop::peer_allowed(*peer, ::geteuid()));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(PeerCheck, NotASocketFails) {
  int fds[2];
  // A pipe is an open, valid descriptor, so the failure comes from its not being a socket.
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(desktop::peer_credentials(fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
}

struct PeerRow {
  const char* name;
  uid_t peer;
  uid_t own;
  bool allowed;
};
void PrintTo(const PeerRow& row, std::ostream* os) { *os << row.name; }

class PeerAllowed : public testing::TestWithParam<PeerRow> {};

TEST_P(PeerAllowed, OnlyTheSameUserId) {
  desktop::PeerCredentials peer;
  peer.uid = GetParam().peer;
  EXPECT_EQ(desktop::peer_allowed(peer, GetParam().own), GetParam().allowed);
}

// The rule is equality and not rank: root may not talk to a user's instance, nor a user to root's.
INSTANTIATE_TEST_SUITE_P(Rows, PeerAllowed,
                         testing::Values(PeerRow{"same_user", 1000, 1000, true},
                                         PeerRow{"root_peer_of_user", 0, 1000, false},
                                         PeerRow{"user_peer_of_root", 1000, 0, false},
                                         PeerRow{"nobody", 65534, 1000, false}),
                         RowName{});

TEST(InstanceDir, FollowsXdgRuntimeDir) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because setenv may invalidate the pointer from getenv. The pointer is
  // still compared with null later, to tell an unset variable from an empty one when restoring it.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(desktop::default_instance_dir("com.varnel.app"), "/run/user/1234/com.varnel.app");
  if (old != nullptr)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

// The channel end to end inside one process: the primary's sources run on the default main context of this thread,
// the later launch runs on another thread as a separate process would.
class InstanceChannel : public testing::Test {
 protected:
  // All launches of one test share m_dir and therefore meet each other. The key keeps its default
  // here, which leads to the socket name instance.sock.
  desktop::SingleInstanceOptions options(LaunchMessage launch) const {
    desktop::SingleInstanceOptions o;
    o.dir = m_dir;
    o.launch = std::move(launch);
    o.reply_timeout_ms = 3000;
    return o;
  }

  // Runs a later launch on a thread while this thread serves the main context, until it has an answer.
  desktop::InstanceRole later_launch(LaunchMessage launch) {
    auto opts = options(std::move(launch));
    // The async policy is needed: a deferred call would never report ready, and the loop below
    // would not end. The options are captured by copy, so the thread has its own.
    auto future = std::async(std::launch::async, [opts] { return desktop::try_become_primary(opts); });
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      // A null context means the default one. Blocking here could sleep past the moment the answer
      // arrives, hence the 0 and the short sleep instead.
      g_main_context_iteration(nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return future.get();
  }

  // Serves the main context for the whole span, even when nothing is pending. Tests use it to let
  // a delivery finish, and to give a call that should not happen the time to show itself.
  void pump_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  varnel::test_support::TempDir m_root{"varnel-si"};
  // Built from m_root, which must therefore be declared first. The folder itself does not exist
  // yet; try_become_primary creates it unless a test does so beforehand.
  std::string m_dir = (m_root.path() / "com.varnel.app").string();
};

TEST_F(InstanceChannel, FirstBecomesPrimaryWithPrivateFolderAndLaterLaunchHandsOver) {
  // The role owns the listener, and destroying it takes the socket away, so it has to outlive the
  // launches below.
  auto role = desktop::try_become_primary(options({{"first"}, "/"}));
  ASSERT_TRUE(std::holds_alternative<desktop::PrimaryInstance>(role));
  auto& listener = *std::get<desktop::PrimaryInstance>(role).listener;
  struct stat st {};
  ASSERT_EQ(::stat(m_dir.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds and leaves the permissions: full
  // access for the owner, none for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::vector<LaunchMessage> got;
  listener.set_handler([&](LaunchMessage m) { got.push_back(std::move(m)); });
  const LaunchMessage second{{"varnel", "pin", "/tmp/a b.png"}, "/home/u/work"};
  auto answer = later_launch(second);
  EXPECT_TRUE(std::holds_alternative<desktop::HandedOver>(answer));
  pump_for(std::chrono::milliseconds(20));
  // Exactly one: the extra pumping would also have brought out a message delivered twice.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], second);
}

// A launch the running instance cannot take must not become an instance of its own beside it.
TEST_F(InstanceChannel, LaunchTooLargeForTheChannelFailsInsteadOfStartingAlone) {
  auto role = desktop::try_become_primary(options({{"first"}, "/"}));
  ASSERT_TRUE(std::holds_alternative<desktop::PrimaryInstance>(role));
  int calls = 0;
  std::get<desktop::PrimaryInstance>(role).listener->set_handler([&](LaunchMessage) { ++calls; });
  // The argument alone is as long as a whole frame may be, so with the header and lengths it
  // cannot fit.
  auto answer = later_launch({{"varnel", std::string(desktop::kMaxLaunchFrameBytes, 'x')}, "/"});
  ASSERT_TRUE(std::holds_alternative<desktop::HandOverFailed>(answer));
  EXPECT_EQ(std::get<desktop::HandOverFailed>(answer).reason, "launch message too large");
  pump_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls, 0);
  // The failed launch leaves the primary in working order, and the next one that fits gets
  // through.
  EXPECT_TRUE(std::holds_alternative<desktop::HandedOver>(later_launch({{"small"}, "/"})));
}

TEST_F(InstanceChannel, MessagesBeforeTheHandlerWaitForIt) {
  auto role = desktop::try_become_primary(options({{"first"}, "/"}));
  ASSERT_TRUE(std::holds_alternative<desktop::PrimaryInstance>(role));
  auto& listener = *std::get<desktop::PrimaryInstance>(role).listener;
  // The launch is answered although no handler is set yet, so HandedOver means that the message
  // was received, not that it was acted on.
  ASSERT_TRUE(std::holds_alternative<desktop::HandedOver>(later_launch({{"a"}, "/1"})));
  ASSERT_TRUE(std::holds_alternative<desktop::HandedOver>(later_launch({{"b"}, "/2"})));
  std::vector<std::string> order;
  listener.set_handler([&](LaunchMessage m) { order.push_back(m.args.at(0) + m.cwd); });
  // There is no pumping after set_handler, so the waiting messages must be delivered within that
  // call, oldest first.
  EXPECT_EQ(order, (std::vector<std::string>{"a/1", "b/2"}));
}

TEST_F(InstanceChannel, EachKeyOfOneFolderHasItsOwnInstance) {
  // Makes options for one key in the shared folder; the argument tells the launches apart in the
  // handlers.
  auto keyed = [this](std::string key, std::string arg) {
    desktop::SingleInstanceOptions o = options({{std::move(arg)}, "/"});
    o.key = std::move(key);
    return o;
  };
  auto first = desktop::try_become_primary(keyed("66", "a"));
  ASSERT_TRUE(std::holds_alternative<desktop::PrimaryInstance>(first));
  // Another key in the same folder is not that instance's launch: it becomes an instance of its own.
  auto other = desktop::try_become_primary(keyed("67", "b"));
  ASSERT_TRUE(std::holds_alternative<desktop::PrimaryInstance>(other));
  // The key is part of the socket name, which is what keeps two instances in one folder apart.
  EXPECT_TRUE(fs::exists(m_dir + "/instance-66.sock"));
  EXPECT_TRUE(fs::exists(m_dir + "/instance-67.sock"));

  std::vector<std::string> to_first, to_other;
  std::get<desktop::PrimaryInstance>(first).listener->set_handler(
      [&](LaunchMessage m) { to_first.push_back(m.args.at(0)); });
  std::get<desktop::PrimaryInstance>(other).listener->set_handler(
      [&](LaunchMessage m) { to_other.push_back(m.args.at(0)); });
  auto later = std::async(std::launch::async, [&] { return desktop::try_become_primary(keyed("67", "c")); });
  while (later.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, 0);
  }
  EXPECT_TRUE(std::holds_alternative<desktop::HandedOver>(later.get()));
  pump_for(std::chrono::milliseconds(20));
  // Both listeners run on the same main context, so the first had its chance to receive the
  // message and rightly got nothing.
  EXPECT_TRUE(to_first.empty());
  EXPECT_EQ(to_other, std::vector<std::string>{"c"});

  // The key goes into a file name, and this one would point out of the folder. It is refused, and
  // the launch runs standalone without a channel.
  EXPECT_TRUE(std::holds_alternative<desktop::StandaloneInstance>(desktop::try_become_primary(keyed("../x", "d"))));
}

TEST_F(InstanceChannel, LooseFolderPermissionsAreClosedAgain) {
  ASSERT_EQ(::mkdir(m_dir.c_str(), 0777), 0);
  // mkdir applies the umask to its mode, so chmod is needed to really open the folder to everyone.
  ASSERT_EQ(::chmod(m_dir.c_str(), 0777), 0);
  auto role = desktop::try_become_primary(options({{"x"}, "/"}));
  ASSERT_TRUE(std::holds_alternative<desktop::PrimaryInstance>(role));
  struct stat st {};
  ASSERT_EQ(::stat(m_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(InstanceChannel, SocketLeftByADeadInstanceIsTakenOver) {
  // A bound socket whose process is gone: the file stays, connecting is refused, no lock is held.
  ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
  const std::string path = m_dir + "/instance.sock";
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // bind creates the socket file and close does not remove it. Nothing ever listens on it, so a
    // later connect is refused, as after a crash.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(path));
  auto role = desktop::try_become_primary(options({{"x"}, "/"}));
  ASSERT_TRUE(std::holds_alternative<desktop::PrimaryInstance>(role));
  std::optional<LaunchMessage> got;
  std::get<desktop::PrimaryInstance>(role).listener->set_handler([&](LaunchMessage m) { got = std::move(m); });
  // Becoming primary is not enough: this launch shows that the old file was replaced by a socket
  // that answers.
  EXPECT_TRUE(std::holds_alternative<desktop::HandedOver>(later_launch({{"y"}, "/"})));
  pump_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, std::vector<std::string>{"y"});
}

TEST_F(InstanceChannel, DestroyedListenerRemovesSocketAndNextLaunchBecomesPrimary) {
  {
    // The inner scope ends the role and with it the listener, as a normal exit of the program
    // would.
    auto role = desktop::try_become_primary(options({{"x"}, "/"}));
    ASSERT_TRUE(std::holds_alternative<desktop::PrimaryInstance>(role));
    EXPECT_TRUE(fs::exists(m_dir + "/instance.sock"));
  }
  EXPECT_FALSE(fs::exists(m_dir + "/instance.sock"));
  auto again = desktop::try_become_primary(options({{"x"}, "/"}));
  EXPECT_TRUE(std::holds_alternative<desktop::PrimaryInstance>(again));
}

TEST_F(InstanceChannel, MalformedAndOversizedFramesAreDroppedWithoutAnswer) {
  auto role = desktop::try_become_primary(options({{"x"}, "/"}));
  ASSERT_TRUE(std::holds_alternative<desktop::PrimaryInstance>(role));
  int calls = 0;
  std::get<desktop::PrimaryInstance>(role).listener->set_handler([&](LaunchMessage) { ++calls; });

  // The first input fails on the magic, since it starts with GET, and the second has the right
  // magic but a length over the limit.
  for (const std::string& bytes : {std::string("GET / HTTP/1.0\r\n\r\n"),
                                   "VNL1" + u32(static_cast<std::uint32_t>(desktop::kMaxLaunchFrameBytes))}) {
    // The result tells the endings apart: -2 when connecting failed, -1 when recv failed or timed
    // out, 0 when the primary closed the connection, and 1 when it sent a byte back.
    auto reply = std::async(std::launch::async, [&] {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, (m_dir + "/instance.sock").c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -2;
      (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      char c = 0;
      // With a limit of 3 seconds a primary that neither answers nor closes makes the test fail
      // instead of hang.
      timeval tv{3, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      const auto n = ::recv(fd, &c, 1, 0);
      ::close(fd);
      return static_cast<int>(n);
    });
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(reply.get(), 0) << "closed without an acknowledgement";
  }
  // Neither input may reach the handler, not even in part.
  EXPECT_EQ(calls, 0);
}

TEST_F(InstanceChannel, UnusableFolderGivesStandalone) {
  // Making and removing the folder first shows that the path itself is usable, so the file put
  // there next is the only obstacle.
  ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
  ASSERT_EQ(::rmdir(m_dir.c_str()), 0);
  {
    std::FILE* f = std::fopen(m_dir.c_str(), "w");
    std::fclose(f);
  }  // a file where the folder should be
  auto role = desktop::try_become_primary(options({{"x"}, "/"}));
  // With no folder there can be no socket, yet the program still starts, alone and with a reason
  // to report.
  ASSERT_TRUE(std::holds_alternative<desktop::StandaloneInstance>(role));
  EXPECT_NE(std::get<desktop::StandaloneInstance>(role).reason, "");
}

}  // namespace
