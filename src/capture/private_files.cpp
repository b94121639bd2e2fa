#include "src/capture/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "kit/posix_io.h"
#include "kit/regular_file.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Far above any image file the program keeps (a PNG of 100 million pixels, as a data URL).
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 31;

// The open folder. Its lock is held while a file is written into it, so that closing it at the end finds every
// file that was written.
struct Folder {
  std::mutex mutex;
  std::optional<fs::path> dir;
};

Folder& folder() {
  static Folder* one = new Folder();  // written by workers until the process ends
  return *one;
}

// Removes everything inside `dir` (a link is removed, not followed). The first failure's text, after trying all.
Status empty_folder(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
  std::optional<std::string> failure;
  for (const fs::path& entry : entries) {
    fs::remove_all(entry, ec);
    if (ec && !failure) failure = "cannot remove " + entry.string() + ": " + ec.message();
  }
  if (failure) return fail(*failure);
  return ok();
}

// `bytes` as the new file `name` in `dir`, whole or not at all: a temporary of this user alone (0600), renamed to
// the name, never over a file already there (whose owner would lose it). Not flushed to the disk: the folder is emptied
// at every start, so a file cut short by a crash is never read. The error text on failure.
Result<fs::path> write_whole_file(const fs::path& dir, const std::string& name, std::string_view bytes) {
  std::string temp = (dir / ("." + name + ".XXXXXX")).string();
  kit::UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return fail(kit::errno_text("create " + temp, errno));
  const auto discard = [&temp](std::string text) -> Result<fs::path> {
    (void)unlink(temp.c_str());
    return fail(std::move(text));
  };
  if (!kit::write_all(fd.get(), bytes)) return discard(kit::errno_text("write " + temp, errno));
  if (close(fd.release()) != 0) return discard(kit::errno_text("close " + temp, errno));
  const fs::path target = dir / name;
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    return discard(kit::errno_text("rename " + temp + " to " + target.string(), errno));
  }
  return target;
}

}  // namespace

Status open_private_folder(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return fail("cannot create " + dir.parent_path().string() + ": " + ec.message());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(kit::errno_text("mkdir " + dir.string(), errno));
  // Opened without following a link, then checked and tightened through the descriptor: what is checked is what
  // is used.
  kit::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(kit::errno_text("open " + dir.string() + " (a link or not a folder)", errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail(kit::errno_text("stat " + dir.string(), errno));
  if (st.st_uid != geteuid()) return fail(dir.string() + " belongs to another user");
  if ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0) {
    return fail(kit::errno_text("chmod " + dir.string(), errno));
  }
  Folder& f = folder();
  const std::lock_guard lock(f.mutex);
  f.dir.reset();
  if (Status emptied = empty_folder(dir); !emptied) return emptied;
  f.dir = dir;
  return ok();
}

void close_private_folder() {
  Folder& f = folder();
  const std::lock_guard lock(f.mutex);
  if (!f.dir) return;
  (void)empty_folder(*f.dir);  // the end of the program: nobody is left to tell; the next start empties it again
  f.dir.reset();
}

Result<std::unique_ptr<PrivateFile>> PrivateFile::write(const std::string& name, std::string_view bytes) {
  Folder& f = folder();
  const std::lock_guard lock(f.mutex);
  if (!f.dir) return std::unique_ptr<PrivateFile>();
  Result<fs::path> written = write_whole_file(*f.dir, name, bytes);
  if (!written) return fail(std::move(written).error());
  return std::unique_ptr<PrivateFile>(new PrivateFile(std::move(*written)));
}

PrivateFile::~PrivateFile() {
  std::error_code ec;
  fs::remove(m_path, ec);  // already gone when the folder was emptied at the end
}

Result<std::string> PrivateFile::read() const {
  auto bytes = kit::read_regular_file(m_path, kMaxFileBytes);
  if (!bytes) return fail(bytes.error().message);
  return std::move(*bytes);
}

}  // namespace varnel
