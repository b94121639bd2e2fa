#include "desktop/update_install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "kit/atomic_file.h"
#include "kit/posix_io.h"

namespace desktop {

namespace {

constexpr std::size_t kBlock = 512;

// An octal header field (NUL- or space-terminated).
bool octal_field(const std::uint8_t* field, std::size_t width, std::uint64_t& out) {
  out = 0;
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (out > (UINT64_MAX >> 3)) return false;
    out = (out << 3) | static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i) {
    if (field[i] != 0 && field[i] != ' ') return false;
  }
  return any;
}

std::string text_field(const std::uint8_t* field, std::size_t width) {
  const auto* end = std::find(field, field + width, std::uint8_t{0});
  return std::string(field, end);
}

bool checksum_ok(const std::uint8_t* header) {
  std::uint64_t stored = 0;
  if (!octal_field(header + 148, 8, stored)) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
  return sum == stored;
}

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  int release_and_close() {
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc;
  }

 private:
  int m_fd;
};

std::string os_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Writes one new file of the install beside its target, with no name until it is moved into place (see
// PendingFile), so an install killed meanwhile leaves nothing.
varnel::Status write_staged(varnel::kit::PendingFile& staged, const std::string& target,
                            const std::vector<std::uint8_t>& data, unsigned mode) {
  if (auto opened = staged.open(); !opened)
    return varnel::fail("cannot create a new " + target + ": " + opened.error());
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (!varnel::kit::write_all(staged.fd(), bytes)) return varnel::fail(os_error("cannot write the new", target));
  // Set after creation, so a restrictive umask cannot take the programs' execute bits away.
  if (auto finished = staged.finish(static_cast<mode_t>(mode)); !finished) {
    return varnel::fail("cannot write the new " + target + ": " + finished.error());
  }
  return varnel::ok();
}

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// One file's way into place.
struct Step {
  std::string target;
  std::string folder;
  std::string backup;                                // the old file, kept until the install is whole
  std::unique_ptr<varnel::kit::PendingFile> staged;  // the new file
  bool backed_up = false;
  bool moved = false;
};

// Puts back every file already moved and removes what is left of the attempt. Answers what could not be undone.
std::string undo(std::vector<Step>& steps) {
  std::string trouble;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    Step& step = *it;
    if (step.moved) {
      const int rc =
          step.backed_up ? ::rename(step.backup.c_str(), step.target.c_str()) : ::unlink(step.target.c_str());
      // A backup that could not go back stays where it is, under its hidden name.
      if (rc != 0) trouble += "; " + os_error("cannot restore", step.target);
    } else if (step.backed_up) {
      ::unlink(step.backup.c_str());
    }
    step.staged.reset();
  }
  return trouble;
}

constexpr std::string_view kUpdateMark = ".update-";
constexpr std::string_view kOldMark = ".old-";
constexpr std::string_view kMovingMark = ".moving";

// The pid that names a file of an install, "." + name + ".update-" or ".old-" + pid; nullopt for other names.
std::optional<pid_t> install_file_writer(std::string_view name, std::string_view mark) {
  if (!name.starts_with('.')) return std::nullopt;
  const std::size_t at = name.rfind(mark);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view digits = name.substr(at + mark.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The journal of the move phase of install `pid`: while it exists the install is half done.
std::string moving_journal(const std::string& prefix, pid_t pid) {
  return prefix + "/" + std::string(kUpdateMark) + std::to_string(pid) + std::string(kMovingMark);
}

}  // namespace

void clear_interrupted_installs(const std::string& prefix, const std::vector<std::string>& names) {
  const pid_t self = ::getpid();
  auto gone = [self](pid_t pid) { return pid != self && ::kill(pid, 0) != 0 && errno == ESRCH; };
  std::vector<std::string> folders;
  std::vector<std::string> targets;  // only these are ever put back or removed by a journal
  for (const auto& file : names) {
    const auto name = relative_package_path(file);
    if (!name) continue;
    const auto slash = name->rfind('/');
    const std::string folder = slash == std::string::npos ? prefix : prefix + "/" + name->substr(0, slash);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    targets.push_back(prefix + "/" + *name);
  }
  auto installed = [&targets](const std::string& path) {
    return std::find(targets.begin(), targets.end(), path) != targets.end();
  };
  // An install killed while it moved files into place: its journal names the targets it created, and each old file
  // it replaced is still there under its backup name. Putting them back leaves the old install whole.
  std::vector<std::pair<std::filesystem::path, pid_t>> journals;
  std::error_code error;
  for (std::filesystem::directory_iterator it(prefix, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kUpdateMark) || !name.ends_with(kMovingMark)) continue;
    const std::string digits = name.substr(kUpdateMark.size(), name.size() - kUpdateMark.size() - kMovingMark.size());
    pid_t pid = 0;
    const auto [last, bad] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || bad != std::errc() || last != digits.data() + digits.size() || !gone(pid)) continue;
    journals.emplace_back(it->path(), pid);
  }
  for (const auto& [path, pid] : journals) {
    const std::string suffix = std::string(kOldMark) + std::to_string(pid);
    for (const auto& folder : folders) {
      std::error_code inner;
      std::vector<std::filesystem::path> backups;
      for (std::filesystem::directory_iterator f(folder, inner), fend; !inner && f != fend; f.increment(inner)) {
        const std::string backup = f->path().filename().string();
        if (backup.size() > suffix.size() + 1 && backup.starts_with('.') && backup.ends_with(suffix)) {
          backups.push_back(f->path());
        }
      }
      for (const auto& backup : backups) {
        const std::string name = backup.filename().string();
        const std::string target = folder + "/" + name.substr(1, name.size() - 1 - suffix.size());
        if (installed(target)) ::rename(backup.c_str(), target.c_str());
      }
    }
    std::ifstream journal(path);
    for (std::string created; std::getline(journal, created);) {
      if (installed(created)) ::unlink(created.c_str());
    }
    ::unlink(path.c_str());
  }
  for (const auto& folder : folders) {
    // Not once per process: an install of this process's life may have been killed since the folder was last cleared.
    varnel::kit::remove_stale_temporaries(folder);
    std::error_code inner;
    std::vector<std::filesystem::path> stale;
    for (std::filesystem::directory_iterator f(folder, inner), fend; !inner && f != fend; f.increment(inner)) {
      const std::string name = f->path().filename().string();
      std::optional<pid_t> pid = install_file_writer(name, kUpdateMark);
      if (!pid) pid = install_file_writer(name, kOldMark);
      std::error_code ignored;
      if (pid && gone(*pid) && f->is_regular_file(ignored)) stale.push_back(f->path());
    }
    for (const auto& path : stale) ::unlink(path.c_str());
  }
}

namespace {}  // namespace

std::optional<std::string> relative_package_path(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  return std::string(name);
}

varnel::Result<std::vector<PackageFile>> read_update_package(std::span<const std::uint8_t> archive,
                                                             const std::vector<std::string>& expected) {
  std::vector<PackageFile> found(expected.size());
  std::vector<bool> seen(expected.size(), false);
  std::size_t at = 0;
  while (true) {
    if (at + kBlock > archive.size()) return varnel::fail("package: truncated archive");
    const std::uint8_t* header = archive.data() + at;
    if (std::all_of(header, header + kBlock, [](std::uint8_t b) { return b == 0; })) break;  // end marker
    if (std::memcmp(header + 257, "ustar", 5) != 0 || !checksum_ok(header)) {
      return varnel::fail("package: not a ustar archive");
    }
    const std::string prefix = text_field(header + 345, 155);
    const std::string raw = prefix.empty() ? text_field(header, 100) : prefix + "/" + text_field(header, 100);
    std::uint64_t size = 0;
    std::uint64_t mode = 0;
    if (!octal_field(header + 124, 12, size)) return varnel::fail("package: bad entry size");
    if (!octal_field(header + 100, 8, mode)) return varnel::fail("package: bad mode of \"" + raw + "\"");
    const char type = static_cast<char>(header[156]);
    at += kBlock;
    if (size > archive.size() - at) return varnel::fail("package: truncated archive");
    const std::size_t padded = (size + kBlock - 1) / kBlock * kBlock;
    if (type == '5') {
      // Folders come with `tar -C prefix -cf package.tar .`; the install keeps the existing ones.
      std::string_view folder = raw;
      while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
      if (folder != "." && folder != "./" && !relative_package_path(folder)) {
        return varnel::fail("package: unexpected entry \"" + raw + "\"");
      }
      at += std::min<std::uint64_t>(padded, archive.size() - at);
      continue;
    }
    const auto name = relative_package_path(raw);
    if ((type != '0' && type != '\0') || !name) return varnel::fail("package: unexpected entry \"" + raw + "\"");
    const auto index = static_cast<std::size_t>(std::find(expected.begin(), expected.end(), *name) - expected.begin());
    if (index == expected.size()) return varnel::fail("package: unexpected entry \"" + raw + "\"");
    if (seen[index]) return varnel::fail("package: \"" + *name + "\" appears twice");
    found[index].name = *name;
    found[index].data.assign(archive.begin() + static_cast<std::ptrdiff_t>(at),
                             archive.begin() + static_cast<std::ptrdiff_t>(at + size));
    found[index].mode = static_cast<unsigned>(mode & 0755);
    seen[index] = true;
    at += std::min<std::uint64_t>(padded, archive.size() - at);
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!seen[i]) return varnel::fail("package: \"" + expected[i] + "\" is missing");
  }
  return found;
}

varnel::Status install_files(const std::string& prefix, const std::vector<PackageFile>& files) {
  const auto root = real_path(prefix);
  if (!root) return varnel::fail(os_error("cannot find the install folder", prefix));
  const std::string pid = std::to_string(::getpid());
  {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.name);
    clear_interrupted_installs(prefix, names);
  }
  std::vector<Step> steps;
  for (const auto& file : files) {
    const auto name = relative_package_path(file.name);
    if (!name) return varnel::fail("not a path inside the install folder: \"" + file.name + "\"");
    const auto slash = name->rfind('/');
    const std::string base = slash == std::string::npos ? *name : name->substr(slash + 1);
    const std::string folder = slash == std::string::npos ? prefix : prefix + "/" + name->substr(0, slash);
    // A folder of the install that is a link to somewhere else must not carry the files out of the prefix.
    const auto real_folder = real_path(folder);
    if (!real_folder) return varnel::fail(os_error("cannot find the folder", folder));
    if (*real_folder != *root && !real_folder->starts_with(*root + "/")) {
      return varnel::fail(folder + " lies outside the install folder " + *root);
    }
    Step step;
    step.target = folder + "/" + base;
    step.folder = folder;
    step.backup = folder + "/." + base + std::string(kOldMark) + pid;
    step.staged = std::make_unique<varnel::kit::PendingFile>(folder + "/." + base + ".update");
    steps.push_back(std::move(step));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto written = write_staged(*steps[i].staged, steps[i].target, files[i].data, files[i].mode); !written) {
      undo(steps);
      return written;
    }
  }
  // While files move into place the install is half old, half new: a journal says so, with the targets that had no
  // old file, so that the next start puts the old install back if this process dies meanwhile.
  const std::string journal = moving_journal(prefix, ::getpid());
  {
    std::string created;
    for (const Step& step : steps) {
      struct stat st {};
      if (::lstat(step.target.c_str(), &st) != 0 && errno == ENOENT) created += step.target + "\n";
    }
    Fd out(::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0 || !varnel::kit::write_all(out.get(), created) || ::fsync(out.get()) != 0 ||
        out.release_and_close() != 0) {
      const std::string error = os_error("cannot write", journal);
      ::unlink(journal.c_str());
      undo(steps);
      return varnel::fail(error);
    }
  }
  for (Step& step : steps) {
    // The old file stays reachable under its backup name (a second link, so the target never goes missing) until
    // every new file is in place.
    ::unlink(step.backup.c_str());
    if (::link(step.target.c_str(), step.backup.c_str()) == 0) {
      step.backed_up = true;
    } else if (errno != ENOENT) {
      const std::string error = os_error("cannot keep the installed", step.target);
      const std::string trouble = undo(steps);
      ::unlink(journal.c_str());
      return varnel::fail(error + trouble);
    }
    if (const int err = step.staged->replace(step.target); err != 0) {
      errno = err;
      const std::string error = os_error("cannot replace", step.target);
      const std::string trouble = undo(steps);
      ::unlink(journal.c_str());
      return varnel::fail(error + trouble);
    }
    step.moved = true;
  }
  ::unlink(journal.c_str());
  for (Step& step : steps) {
    if (step.backed_up) ::unlink(step.backup.c_str());
  }
  std::vector<std::string> folders;
  for (const Step& step : steps) {
    if (std::find(folders.begin(), folders.end(), step.folder) == folders.end()) folders.push_back(step.folder);
  }
  for (const auto& folder : folders) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) return varnel::fail(os_error("cannot flush", folder));
  }
  return varnel::ok();
}

}  // namespace desktop
