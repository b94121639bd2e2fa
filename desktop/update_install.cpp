#include "desktop/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string_view>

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

varnel::Status write_temp(const std::string& path, const std::vector<std::uint8_t>& data, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return varnel::fail(os_error("cannot create", path));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return varnel::fail(os_error("cannot write", path));
    done += static_cast<std::size_t>(n);
  }
  // Set after creation, so a restrictive umask cannot take the programs' execute bits away.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return varnel::fail(os_error("cannot set the mode of", path));
  if (::fsync(fd.get()) != 0) return varnel::fail(os_error("cannot flush", path));
  if (fd.release_and_close() != 0) return varnel::fail(os_error("cannot close", path));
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
  std::string temp;    // the new file, written beside the target
  std::string backup;  // the old file, kept until the install is whole
  bool staged = false;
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
    } else {
      if (step.backed_up) ::unlink(step.backup.c_str());
      if (step.staged) ::unlink(step.temp.c_str());
    }
  }
  return trouble;
}

}  // namespace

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
    steps.push_back(
        {folder + "/" + base, folder, folder + "/." + base + ".update-" + pid, folder + "/." + base + ".old-" + pid});
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    Step& step = steps[i];
    ::unlink(step.temp.c_str());  // a leftover of an earlier attempt of this process id
    auto written = write_temp(step.temp, files[i].data, files[i].mode);
    step.staged = true;
    if (!written) {
      undo(steps);
      return written;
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
      return varnel::fail(error + undo(steps));
    }
    if (::rename(step.temp.c_str(), step.target.c_str()) != 0) {
      const std::string error = os_error("cannot replace", step.target);
      return varnel::fail(error + undo(steps));
    }
    step.moved = true;
  }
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
