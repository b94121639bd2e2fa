#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "kit/posix_io.h"

#include "kit/result.h"

namespace varnel::kit {

// A new file's content on its way to its name. Where the file system allows it, it has no name at all until it is
// given one (O_TMPFILE), so a process killed while writing it leaves nothing behind; elsewhere it lies under a
// temporary name beside its target: the file name of `base` (less a final ".tmp", cut to fit the file-name limit),
// ".tmp.", the writer's pid, "." and six random characters, which the first writer of a later process into that
// folder removes once the process it names is gone (clear_stale_temporaries). One thread at a time.
class PendingFile {
 public:
  // `base`: the folder the file goes to, and the name its temporary is named after.
  explicit PendingFile(std::filesystem::path base);
  ~PendingFile();  // a file that was not given its name goes
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates it, empty, mode 0600 (clearing the folder's stale temporaries first). The error names the reason.
  Status open();
  int fd() const { return m_fd.get(); }
  // After the last write: sets the permission bits and flushes it to the disk.
  Status finish(mode_t bits);
  // Gives it the name `path` unless a file has that name: 0, or the system's error number (EEXIST: the name is
  // taken; ENOTSUP: the file system can neither link nor rename without replacing, so nothing can be done).
  int link_new(const std::filesystem::path& path);
  // Puts it in place of `path` in one step, replacing a file there: 0, or the system's error number.
  int replace(const std::filesystem::path& path);

 private:
  int link_unnamed(const std::filesystem::path& path);
  int close_linked(const std::filesystem::path& path);

  std::filesystem::path m_base;
  UniqueFd m_fd;
  std::string m_temp;  // its temporary name; empty while it has none
  bool m_unnamed = false;
  bool m_link_only = false;
};

// Removes from `folder` the temporaries of PendingFile whose process is gone (killed while it wrote them), once per
// folder in the life of the process. Never one of this process, nor of a process that runs. Thread-safe.
void clear_stale_temporaries(const std::filesystem::path& folder);
// The same at every call: for a pass that clears what a writer killed since may have left (an interrupted install).
void remove_stale_temporaries(const std::filesystem::path& folder);

// Replaces `path` with `contents` in one step: the text goes to a PendingFile in the same folder (its temporary
// named after `temp_base`; by default the file name followed by ".tmp"), which is flushed to disk and renamed over
// the target. A symbolic link at `path`
// is followed: the file it leads to is replaced (its temporary lies beside it) and the link stays. Missing folders
// are created unless `create_folders` is false (the folder's absence is then the error). On failure the old file
// stays whole, the temporary is removed and the error text is returned; a file-size limit is such an error, not a
// signal that ends the process. Without `mode`, a replaced file keeps its permission bits and a new one gets 0666
// less the process's umask. Thread-safe for different targets.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             std::optional<std::filesystem::path> temp_base = std::nullopt,
                             std::optional<mode_t> mode = std::nullopt, bool create_folders = true);

// Writes `contents` to a new file that never takes the place of an existing one: first whole as a PendingFile beside
// `name_at(0)` (a hidden temporary where it needs a name), flushed, then given the first of `name_at(0)` ...
// `name_at(count - 1)`
// (names in one folder) that no file has, also when another writer takes the same name at the same moment. Where
// the file system can neither rename without replacing nor link, the file is created under its name and written
// there. Answers the name taken, nullopt when every name is taken; an error names the path and the system's
// reason, and leaves nothing behind. Mode 0666 less the umask. Thread-safe.
Result<std::optional<std::filesystem::path>> write_file_under_free_name(
    const std::function<std::filesystem::path(unsigned)>& name_at, unsigned count, std::string_view contents);

// Writes a file the user named, as a shell redirection would reach it: a missing file or an existing regular file
// is written atomically (write_file_atomically, without creating folders); a symbolic link is followed and its
// target written the same way (the link stays); anything else that exists (a FIFO, a terminal, /dev/stdout, /dev/null)
// is opened and written in place, which for a FIFO waits for its reader. The error text on failure.
// Thread-safe for different targets.
Status write_output_file(const std::filesystem::path& path, std::string_view contents);

// A file the user named (as write_output_file reaches it) written in parts as they come: the first write opens it,
// so a FIFO's wait for its reader starts only once there is something to give. A regular file goes to a
// temporary beside it, whose write-back to the disk starts with each part, and replaces the target at commit()
// keeping the replaced file's permission bits; dropped without commit() (after a failed write, such as one past
// the file-size limit), the temporary is removed and the target stays as it was. One thread at a time.
class OutputFile {
 public:
  explicit OutputFile(std::filesystem::path path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  Status write(std::span<const std::string_view> parts);
  // Flushes a temporary to the disk and renames it over the target (after a write of nothing, an empty file).
  Status commit();

 private:
  Status open();
  int fd() const;

  std::filesystem::path m_path;
  std::filesystem::path m_target;          // the regular file a temporary replaces
  std::unique_ptr<PendingFile> m_pending;  // none when written in place
  UniqueFd m_fd;                           // the file written in place
  bool m_opened = false;
  off_t m_written = 0;
  std::optional<mode_t> m_mode;  // the replaced file's permission bits
};

}  // namespace varnel::kit
