#pragma once

// Real servers on loopback for the WebDAV tests: apache2 with mod_dav, nginx with its dav modules and
// `rclone serve webdav`, each with Basic authentication, and a small scripted Python server for the answers they
// will not give (403, 500, slow answers, resets, redirects).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varnel::test_support {

// Starts a program with its output to `out_fd` (or /dev/null when -1); the pid.
inline pid_t spawn_program(const std::vector<std::string>& argv, int out_fd = -1) {
  // The child leads a process group of its own, so that stop_program can signal the server
  // together with the workers it forks. A failed exec ends in _exit(127), which skips the exit
  // handlers and stdio buffers copied from the test process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (out_fd >= 0) {
      ::dup2(out_fd, STDOUT_FILENO);
    } else {
      if (::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
    }
    // execvp wants a null-terminated array of char pointers. These point into the strings of argv,
    // which stay alive until the exec replaces the process.
    std::vector<char*> raw;
    for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  // A failed fork returns -1 here; stop_program ignores that value, and wait_for_port then reports
  // the missing server.
  return pid;
}

// Stops the process group the program leads and reaps the program.
inline void stop_program(pid_t pid, int sig = SIGTERM) {
  // Needed because of the negation below: for pid 0, kill would signal the test's own group, and
  // for -1 it would aim at process 1.
  if (pid <= 0) return;
  ::kill(-pid, sig);
  // Waiting for the leader keeps it from staying a zombie, and means it has ended before the
  // caller goes on to drop its folder.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Binds to port 0, for which the kernel picks an unused port, and reads the choice back with
// getsockname. The socket is closed again so that the server can bind the same number.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// True as soon as something listens on the port; no HTTP is spoken, so it says nothing about the
// login or the folder.
inline bool port_answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Tries every 20 ms for up to 30 seconds. A program that could not start, for instance because it
// is not installed, shows up only as this exception at the deadline.
inline void wait_for_port(int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!port_answers(port)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A WebDAV server on loopback serving one folder to one user.
class DavServer {
 public:
  // Virtual because start_dav_server hands out a base pointer: deleting through it must reach the
  // derived destructor, which stops the process.
  virtual ~DavServer() = default;
  virtual std::string url() const = 0;
  // The folder on disk behind url(), so a test can place or inspect files without going through
  // HTTP.
  virtual std::filesystem::path root() const = 0;
};

// A folder every server user may write: under root the servers run their workers as nobody.
inline void open_folder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  // Set after the creation, because the umask takes bits away from the mode a new folder gets.
  fs::permissions(dir, fs::perms::all);
}

inline void write_htpasswd(const std::filesystem::path& file, const std::string& user, const std::string& password,
                           const char* hash_option) {
  // -c creates the file anew and -b takes the password from the command line instead of a prompt.
  // The caller picks the hash, as the servers differ in what they read.
  if (std::system(("htpasswd -bc " + std::string(hash_option) + " '" + file.string() + "' '" + user + "' '" + password +
                   "' 2>/dev/null")
                      .c_str()) != 0) {
    throw std::runtime_error("htpasswd failed");
  }
  // Others may read it because a worker running as nobody is neither the owner nor, necessarily,
  // in the group.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::others_read);
}

// apache2 serving a WebDAV folder to one user with Basic authentication.
class ApacheDav final : public DavServer {
 public:
  ApacheDav(const std::string& user, const std::string& password) {
    namespace fs = std::filesystem;
    const fs::path dir = m_tmp.path();
    // Mode 0755: the worker user has to pass through this folder to reach dav, lock and htpasswd
    // inside it.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    fs::create_directories(dir / "dav");
    fs::create_directories(dir / "lock");
    // Under root apache serves as nobody, which must be able to write the folder.
    fs::permissions(dir / "dav", fs::perms::all);
    fs::permissions(dir / "lock", fs::perms::all);
    const std::string htpasswd = (dir / "htpasswd").string();
    write_htpasswd(htpasswd, user, password, "-B");
    m_port = free_port();
    std::ofstream conf(dir / "httpd.conf");
    const std::string modules = "/usr/lib/apache2/modules/";
    conf << "ServerName 127.0.0.1\nListen 127.0.0.1:" << m_port << "\n"
         << "PidFile " << (dir / "httpd.pid").string() << "\nErrorLog " << (dir / "error.log").string() << "\n";
    // Only root can switch the worker's user, so the lines are left out for an ordinary user,
    // whose server runs as that user.
    if (::getuid() == 0) conf << "User nobody\nGroup nogroup\n";
    for (const char* module :
         {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file", "auth_basic", "dav", "dav_fs"}) {
      conf << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
    }
    // mod_dav_fs keeps its locks in this database, which lies outside the served folder and so
    // does not appear in listings.
    conf << "DavLockDB " << (dir / "lock" / "DavLock").string() << "\n"
         << "DocumentRoot " << (dir / "dav").string() << "\n"
         << "<Directory " << (dir / "dav").string()
         << ">\n  AllowOverride None\n  Dav On\n  AuthType Basic\n  AuthName dav\n"
         << "  AuthUserFile " << htpasswd << "\n  Require valid-user\n</Directory>\n";
    // Flushes the configuration to disk before the server starts and reads it.
    conf.close();
    // -DFOREGROUND keeps apache from detaching; otherwise m_pid would name a process that has
    // already ended, and the destructor would miss the server.
    m_pid = spawn_program({"apache2", "-f", (dir / "httpd.conf").string(), "-DFOREGROUND"});
    wait_for_port(m_port);
  }
  // The body runs before the members are destroyed, so the server has stopped by the time m_tmp
  // goes.
  ~ApacheDav() override { stop_program(m_pid); }
  // A copy would hold the same pid and stop the same server a second time.
  ApacheDav(const ApacheDav&) = delete;
  ApacheDav& operator=(const ApacheDav&) = delete;

  std::string url() const override { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
  std::filesystem::path root() const override { return m_tmp.path() / "dav"; }

 private:
  TempDir m_tmp{"varnel-dav"};
  int m_port = 0;
  pid_t m_pid = -1;
};

// nginx with its dav module (PUT, MKCOL) and dav-ext (PROPFIND), in the foreground with every path in a folder
// of its own.
class NginxDav final : public DavServer {
 public:
  NginxDav(const std::string& user, const std::string& password) {
    namespace fs = std::filesystem;
    const fs::path dir = m_tmp.path();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    open_folder(dir / "dav");
    open_folder(dir / "temp");
    write_htpasswd(dir / "htpasswd", user, password, "-m");  // nginx reads apr1 hashes
    m_port = free_port();
    std::ofstream conf(dir / "nginx.conf");
    // Only the dav-ext module is loaded, so the plain dav module has to be built into the nginx
    // binary. "daemon off" keeps m_pid the running master.
    conf << "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n"
         << "daemon off;\nworker_processes 1;\npid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "error.log").string() << ";\n";
    if (::getuid() == 0) conf << "user nobody nogroup;\n";
    // A body size of 0 switches nginx's upload limit off, which would otherwise answer large PUTs
    // with 413.
    conf << "events { worker_connections 64; }\nhttp {\n  access_log off;\n  client_max_body_size 0;\n";
    // The built-in defaults may point to system folders that an ordinary user cannot write.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << kind << "_temp_path " << (dir / "temp" / kind).string() << ";\n";
    }
    conf << "  server {\n    listen 127.0.0.1:" << m_port << ";\n    root " << (dir / "dav").string() << ";\n"
         << "    auth_basic dav;\n    auth_basic_user_file " << (dir / "htpasswd").string() << ";\n"
         << "    dav_methods PUT DELETE MKCOL COPY MOVE;\n    dav_ext_methods PROPFIND OPTIONS;\n"
         << "    dav_access user:rw group:rw all:r;\n  }\n}\n";
    conf.close();
    // -e names the error log for the time before the configuration is read, when nginx would
    // otherwise open its built-in path.
    m_pid = spawn_program(
        {"nginx", "-e", (dir / "error.log").string(), "-p", dir.string(), "-c", (dir / "nginx.conf").string()});
    wait_for_port(m_port);
  }
  ~NginxDav() override { stop_program(m_pid); }
  NginxDav(const NginxDav&) = delete;
  NginxDav& operator=(const NginxDav&) = delete;

  std::string url() const override { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
  std::filesystem::path root() const override { return m_tmp.path() / "dav"; }

 private:
  TempDir m_tmp{"varnel-nginx-dav"};
  int m_port = 0;
  pid_t m_pid = -1;
};

// `rclone serve webdav` over a local folder.
class RcloneDav final : public DavServer {
 public:
  RcloneDav(const std::string& user, const std::string& password) {
    // No modes are widened here: rclone runs as the user of the test, who owns the folder.
    std::filesystem::create_directories(root());
    m_port = free_port();
    // A configuration path inside the temporary folder keeps the user's own rclone settings out of
    // the test.
    m_pid = spawn_program({"rclone", "serve", "webdav", "--config", (m_tmp.path() / "rclone.conf").string(), "--addr",
                           "127.0.0.1:" + std::to_string(m_port), "--user", user, "--pass", password, root().string()});
    wait_for_port(m_port);
  }
  ~RcloneDav() override { stop_program(m_pid); }
  RcloneDav(const RcloneDav&) = delete;
  RcloneDav& operator=(const RcloneDav&) = delete;

  std::string url() const override { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
  std::filesystem::path root() const override { return m_tmp.path() / "dav"; }

 private:
  TempDir m_tmp{"varnel-rclone-dav"};
  int m_port = 0;
  pid_t m_pid = -1;
};

// One of the real servers by name: "apache", "nginx" or "rclone".
inline std::unique_ptr<DavServer> start_dav_server(const std::string& kind, const std::string& user,
                                                   const std::string& password) {
  if (kind == "nginx") return std::make_unique<NginxDav>(user, password);
  if (kind == "rclone") return std::make_unique<RcloneDav>(user, password);
  // Any other name lands here too, so a misspelt kind starts apache instead of failing.
  return std::make_unique<ApacheDav>(user, password);
}

#ifdef VARNEL_SOURCE_DIR
// The scripted Python server of tests/e2e/helpers.
class ScriptedDav {
 public:
  // The script writes its port as the first line of its standard output, which is the pipe. A rate
  // of 0.25 is passed as "0.250000".
  explicit ScriptedDav(double fault_rate = 0.0) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    std::filesystem::create_directories(root());
    const std::string script = std::string(VARNEL_SOURCE_DIR) + "/tests/e2e/helpers/webdav_faults.py";
    m_pid = spawn_program({"python3", script, "--root", root().string(), "--log", log().string(), "--fault-rate",
                           std::to_string(fault_rate)},
                          pipe_fds[1]);
    ::close(pipe_fds[1]);
    // The parent's write end is closed by now, so a script that dies early ends the loop with end
    // of file instead of blocking it. The line is then empty and std::stoi throws.
    std::string line;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(pipe_fds[0]);
    m_port = std::stoi(line);
    wait_for_port(m_port);
  }
  // SIGKILL cannot be caught or delayed, so a script in the middle of a slow answer does not hold
  // up the wait.
  ~ScriptedDav() { stop_program(m_pid, SIGKILL); }
  ScriptedDav(const ScriptedDav&) = delete;
  ScriptedDav& operator=(const ScriptedDav&) = delete;

  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
  }
  std::filesystem::path root() const { return m_tmp.path() / "root"; }
  std::filesystem::path log() const { return m_tmp.path() / "requests.log"; }
  // Reads the log afresh on each call, so it shows what the script has written up to then.
  std::string requests() const { return read_text(log()); }

 private:
  TempDir m_tmp{"varnel-scripted-dav"};
  int m_port = 0;
  pid_t m_pid = -1;
};
#endif

}  // namespace varnel::test_support
