// The updater against a real https server on loopback: a throwaway certificate trusted through the test's own CA
// file, a feed and a package signed by minisign with a throwaway key.
#include "desktop/updater.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using varnel::test_support::names_in;
using varnel::test_support::read_text;
using varnel::test_support::TempDir;
using varnel::test_support::write_text;

// Serves a folder over https; "/to-http" redirects to plain http, "/to-feed" to the feed over https, and a path
// under "/endless/" answers a body that never ends.
constexpr const char* kServer = R"PY(
import http.server, ssl, sys, os
root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        if self.path == "/to-http":
            self.send_response(302); self.send_header("Location", "http://127.0.0.1:%d/feed.json" % port); self.end_headers(); return
        if self.path == "/to-feed":
            self.send_response(302); self.send_header("Location", "/feed.json"); self.end_headers(); return
        if self.path.startswith("/endless/"):
            self.send_response(200); self.end_headers()
            chunk = bytes(1 << 20)
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                return
        super().do_GET()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
port = server.server_address[1]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(port, flush=True)
server.serve_forever()
)PY";

void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

class UpdaterHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    s_dir.emplace("varnel-updater");
    const fs::path d = s_dir->path();
    fs::create_directories(d / "www");
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
        "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
        q(d / "tls.key") + " -out " + q(d / "tls.crt"));
    run("minisign -G -W -p " + q(d / "update.pub") + " -s " + q(d / "update.key"));
    run("minisign -G -W -p " + q(d / "other.pub") + " -s " + q(d / "other.key"));
    // The package of the newer build, and a genuinely signed package of an older one.
    for (const char* version : {"0.13.0", "0.11.0"}) {
      const fs::path pkg = d / ("pkg-" + std::string(version));
      fs::create_directories(pkg / "bin");
      fs::create_directories(pkg / "lib" / "varnel");
      write_text(pkg / "bin" / "varnel_app", "#!/bin/sh\necho varnel_app " + std::string(version) + "\n");
      write_text(pkg / "bin" / "varnel", "#!/bin/sh\necho varnel " + std::string(version) + "\n");
      write_text(pkg / "lib" / "varnel" / "varnel_web_extension.so", "extension " + std::string(version));
      fs::permissions(pkg / "bin" / "varnel_app", fs::perms(0755));
      fs::permissions(pkg / "bin" / "varnel", fs::perms(0755));
      const fs::path tar = d / "www" / package_name(version);
      run("tar --format=ustar -C " + q(pkg) + " -cf " + q(tar) + " bin lib");
      run("minisign -S -s " + q(d / "update.key") + " -m " + q(tar));
    }
    // The new package under its own name, signed by another key.
    fs::create_directories(d / "www" / "foreign");
    fs::copy_file(d / "www" / package_name("0.13.0"), d / "www" / "foreign" / package_name("0.13.0"));
    run("minisign -S -s " + q(d / "other.key") + " -m " + q(d / "www" / "foreign" / package_name("0.13.0")));
    // The old package's bytes under the new version's name.
    fs::create_directories(d / "www" / "renamed");
    fs::copy_file(d / "www" / package_name("0.11.0"), d / "www" / "renamed" / package_name("99.0.0"));
    write_text(d / "server.py", kServer);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    s_server = ::fork();
    if (s_server == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("python3", "python3", (d / "server.py").c_str(), (d / "www").c_str(), (d / "tls.crt").c_str(),
               (d / "tls.key").c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* from_server = ::fdopen(out[0], "r");
    ASSERT_NE(from_server, nullptr);
    ASSERT_EQ(std::fscanf(from_server, "%d", &s_port), 1) << "the https server did not start";
    std::fclose(from_server);
  }
  static void TearDownTestSuite() {
    if (s_server > 0) {
      ::kill(s_server, SIGTERM);
      ::waitpid(s_server, nullptr, 0);
    }
    s_dir.reset();
  }

  static std::string origin() { return "https://127.0.0.1:" + std::to_string(s_port); }
  static std::string packaged_key() {
    const std::string file = read_text(s_dir->path() / "update.pub");
    std::string out(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
  }
  static std::string package_name(const std::string& version) {
    return "varnel-" + version + "-" + std::string(desktop::update_platform_key()) + ".tar";
  }
  // Publishes a feed offering `package` (a path under the server's folder) with the signature file `signature`.
  static void publish(const std::string& version, const std::string& package, const std::string& signature) {
    nlohmann::json feed = {
        {"version", version},
        {"notes", "Faster captures"},
        {"pub_date", "2026-12-01T12:00:00Z"},
        {"platforms",
         {{std::string(desktop::update_platform_key()),
           {{"url", origin() + "/" + package}, {"signature", read_text(s_dir->path() / "www" / signature)}}}}}};
    write_text(s_dir->path() / "www" / "feed.json", feed.dump());
  }

  // The release a feed would describe, as the install gets it when the check is skipped.
  static desktop::UpdateRelease release_of(const std::string& version, const std::string& package,
                                           const std::string& signature) {
    desktop::UpdateRelease release;
    release.version = version;
    release.url = origin() + "/" + package;
    release.file_name = fs::path(package).filename().string();
    release.signature = read_text(s_dir->path() / "www" / signature);
    return release;
  }

  void SetUp() override {
    fs::create_directories(m_install.path() / "bin");
    fs::create_directories(m_install.path() / "lib" / "varnel");
    write_text(m_install.path() / "bin" / "varnel_app", "old app");
    write_text(m_install.path() / "bin" / "varnel", "old cli");
    write_text(m_install.path() / "lib" / "varnel" / "varnel_web_extension.so", "old extension");
    m_config.endpoint = origin() + "/feed.json";
    m_config.public_key_base64 = packaged_key();
    m_config.current_version = "0.12.1";
    m_config.package_stem = "varnel";
    m_config.install_prefix = m_install.path().string();
    m_config.files = {"bin/varnel_app", "bin/varnel", "lib/varnel/varnel_web_extension.so"};
    m_config.ca_bundle = (s_dir->path() / "tls.crt").string();
  }

  void expect_untouched() {
    EXPECT_EQ(read_text(m_install.path() / "bin" / "varnel_app"), "old app");
    EXPECT_EQ(read_text(m_install.path() / "bin" / "varnel"), "old cli");
    EXPECT_EQ(read_text(m_install.path() / "lib" / "varnel" / "varnel_web_extension.so"), "old extension");
    EXPECT_EQ(names_in(m_install.path() / "bin"), (std::vector<std::string>{"varnel", "varnel_app"}));
    EXPECT_EQ(names_in(m_install.path() / "lib" / "varnel"), (std::vector<std::string>{"varnel_web_extension.so"}));
  }

  static inline const std::string kPackage = package_name("0.13.0");
  static inline const std::string kForeign = "foreign/" + package_name("0.13.0");
  static inline std::optional<TempDir> s_dir;
  static inline pid_t s_server = -1;
  static inline int s_port = 0;
  TempDir m_install{"varnel-install"};
  desktop::UpdaterConfig m_config;
};

TEST_F(UpdaterHttps, ChecksDownloadsWithProgressVerifiesAndReplacesEveryInstalledFile) {
  publish("0.13.0", kPackage, std::string(kPackage) + ".minisig");
  auto found = desktop::check_for_update(m_config);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.13.0");
  EXPECT_EQ((*found)->notes, "Faster captures");

  std::vector<std::string> events;
  std::uint64_t announced = 0, received = 0;
  const auto status = desktop::download_and_install(m_config, **found, [&](const desktop::DownloadEvent& event) {
    using Kind = desktop::DownloadEvent::Kind;
    if (event.kind == Kind::Started) announced = event.content_length.value_or(0);
    if (event.kind == Kind::Progress) received += event.chunk_length;
    const char* name = event.kind == Kind::Started ? "Started" : event.kind == Kind::Progress ? "Progress" : "Finished";
    if (events.empty() || events.back() != name) events.emplace_back(name);
  });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  EXPECT_EQ(announced, fs::file_size(s_dir->path() / "www" / kPackage));
  EXPECT_EQ(received, announced);
  EXPECT_EQ(read_text(m_install.path() / "bin" / "varnel_app"), "#!/bin/sh\necho varnel_app 0.13.0\n");
  EXPECT_EQ(read_text(m_install.path() / "bin" / "varnel"), "#!/bin/sh\necho varnel 0.13.0\n");
  EXPECT_EQ(read_text(m_install.path() / "lib" / "varnel" / "varnel_web_extension.so"), "extension 0.13.0");
  EXPECT_EQ(::access((m_install.path() / "bin" / "varnel_app").c_str(), X_OK), 0);
  EXPECT_EQ(names_in(m_install.path() / "bin"), (std::vector<std::string>{"varnel", "varnel_app"}));
}

TEST_F(UpdaterHttps, OffersNothingThatIsNotNewer) {
  for (const char* version : {"0.12.1", "0.12.0", "0.12.1-beta.1"}) {
    publish(version, kPackage, std::string(kPackage) + ".minisig");
    auto found = desktop::check_for_update(m_config);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
}

TEST_F(UpdaterHttps, APackageWithABadSignatureFailsAndLeavesTheInstalledProgramsUntouched) {
  // Signed by another key; then the right key's signature, but made for another file. Neither is offered, and the
  // install refuses them on its own.
  const std::pair<std::string, std::string> cases[] = {
      {kForeign, std::string(kForeign) + ".minisig"},
      {kForeign, package_name("0.11.0") + ".minisig"},
  };
  for (const auto& [package, signature] : cases) {
    publish("0.13.0", package, signature);
    const auto found = desktop::check_for_update(m_config);
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("signature"), std::string::npos) << found.error();
    const auto status = desktop::download_and_install(m_config, release_of("0.13.0", package, signature), nullptr);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("signature"), std::string::npos) << status.error();
    expect_untouched();
  }
}

TEST_F(UpdaterHttps, FollowsRedirectsOnHttpsOnlyAndTrustsOnlyTheConfiguredAuthorities) {
  publish("0.13.0", kPackage, std::string(kPackage) + ".minisig");
  m_config.endpoint = origin() + "/to-feed";
  auto followed = desktop::check_for_update(m_config);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_TRUE(followed->has_value());

  for (const std::string& endpoint :
       {origin() + "/to-http", "http://127.0.0.1:" + std::to_string(s_port) + "/feed.json"}) {
    m_config.endpoint = endpoint;
    const auto refused = desktop::check_for_update(m_config);
    ASSERT_FALSE(refused) << endpoint;
    EXPECT_TRUE(refused.error().find("Protocol \"http\" not supported") != std::string::npos ||
                refused.error().find("only https") != std::string::npos)
        << refused.error();
  }

  // The system's trust store does not know the throwaway certificate.
  m_config.endpoint = origin() + "/feed.json";
  m_config.ca_bundle.clear();
  EXPECT_FALSE(desktop::check_for_update(m_config));
}

TEST_F(UpdaterHttps, AFailedInstallOrAMissingPrefixLeavesTheInstallUntouched) {
  publish("0.13.0", kPackage, std::string(kPackage) + ".minisig");
  auto found = desktop::check_for_update(m_config);
  ASSERT_TRUE(found && found->has_value());
  // A folder in the way of the extension: the programs, already moved into place, go back.
  fs::rename(m_install.path() / "lib" / "varnel" / "varnel_web_extension.so", m_install.path() / "extension");
  fs::create_directories(m_install.path() / "lib" / "varnel" / "varnel_web_extension.so");
  const auto status = desktop::download_and_install(m_config, **found, nullptr);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("varnel_web_extension.so"), std::string::npos) << status.error();
  fs::remove(m_install.path() / "lib" / "varnel" / "varnel_web_extension.so");
  fs::rename(m_install.path() / "extension", m_install.path() / "lib" / "varnel" / "varnel_web_extension.so");
  expect_untouched();

  for (const std::string& prefix : {std::string(), (m_install.path() / "missing").string()}) {
    m_config.install_prefix = prefix;
    EXPECT_FALSE(desktop::download_and_install(m_config, **found, nullptr)) << prefix;
    expect_untouched();
  }
}

// Whoever controls the feed's host cannot push an older release: the feed's version is not signed, the package's
// name in the signed trusted comment is, and it must be the offered version, newer than the running one.
struct OldReleaseRow {
  const char* name;
  std::string version;    // what the feed claims
  std::string package;    // path under the server's folder
  std::string signature;  // signature file under the server's folder
  const char* check;      // what check_for_update answers: "error", "none" or "offer"
  const char* refusal;    // part of download_and_install's error
};

TEST_F(UpdaterHttps, AnOlderReleaseIsRefusedWhateverTheFeedClaims) {
  const std::string old_sig = package_name("0.11.0") + ".minisig";
  const OldReleaseRow rows[] = {
      {"old package offered as 99.0.0", "99.0.0", package_name("0.11.0"), old_sig, "error", "is not varnel-99.0.0-"},
      {"old bytes renamed to 99.0.0", "99.0.0", "renamed/" + package_name("99.0.0"), old_sig, "error",
       "trusted comment names another file"},
      {"old release offered as what it is", "0.11.0", package_name("0.11.0"), old_sig, "none", "is not newer"},
      {"the running release again", "0.12.1", package_name("0.11.0"), old_sig, "none", "is not newer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    publish(row.version, row.package, row.signature);
    const auto found = desktop::check_for_update(m_config);
    const std::string check = !found ? "error" : found->has_value() ? "offer" : "none";
    EXPECT_EQ(check, row.check) << (found ? "" : found.error());
    // The install refuses it on its own, also when handed the release without a check.
    const auto status =
        desktop::download_and_install(m_config, release_of(row.version, row.package, row.signature), nullptr);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find(row.refusal), std::string::npos) << status.error();
    expect_untouched();
  }
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// A body that never ends goes to a file, not to memory, and is cut at the cap; nothing of it stays in the prefix.
// Run in a child, whose peak memory the kernel reports when it ends.
TEST_F(UpdaterHttps, AnEndlessPackageIsCutAtTheCapWithBoundedMemory) {
  publish("0.13.0", "endless/" + kPackage, kPackage + ".minisig");
  constexpr std::uint64_t kCap = std::uint64_t{96} << 20;
  m_config.max_package_bytes = kCap;
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  const long before_kib = rss_kib();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_parent[0]);
    std::string answer;
    std::uint64_t received = 0;
    auto found = desktop::check_for_update(m_config);
    if (!found || !found->has_value()) {
      answer = "no offer";
    } else {
      const auto status = desktop::download_and_install(
          m_config, **found, [&](const desktop::DownloadEvent& e) { received += e.chunk_length; });
      answer = (status ? std::string("installed") : status.error()) + " after " + std::to_string(received);
    }
    (void)!::write(to_parent[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(to_parent[1]);
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = ::read(to_parent[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(to_parent[0]);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(answer.find("is larger than allowed"), std::string::npos) << answer;
  // The progress saw the body up to the cap, so the transfer was not cut short for another reason.
  const auto after = answer.rfind(' ');
  ASSERT_NE(after, std::string::npos);
  EXPECT_GE(std::stoull(answer.substr(after + 1)) + (std::uint64_t{1} << 20), kCap) << answer;
  const long grown_kib = usage.ru_maxrss - before_kib;
  RecordProperty("child_peak_kib", static_cast<int>(usage.ru_maxrss));
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed buffers in quarantine (up to 256 MB), so only a plain build shows the bound.
  EXPECT_LT(grown_kib, static_cast<long>(kCap / 1024 / 4))
      << "peak " << usage.ru_maxrss << " KiB, before " << before_kib << " KiB";
#else
  (void)grown_kib;
#endif
  expect_untouched();
  EXPECT_EQ(names_in(m_install.path()), (std::vector<std::string>{"bin", "lib"}));
}

}  // namespace
