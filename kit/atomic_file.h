#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "kit/posix_io.h"

#include "kit/result.h"

namespace varnel::kit {

// Replaces `path` with `contents` in one step: the text goes to a unique temporary file in the same folder
// (named `temp_base` followed by a random suffix; by default the file name followed by ".tmp"; the name is cut to
// fit the system's file-name limit), which is flushed to disk and renamed over the target. A symbolic link at `path`
// is followed: the file it leads to is replaced (its temporary lies beside it) and the link stays. Missing folders
// are created unless `create_folders` is false (the folder's absence is then the error). On failure the old file
// stays whole, the temporary is removed and the error text is returned; a file-size limit is such an error, not a
// signal that ends the process. Without `mode`, a replaced file keeps its permission bits and a new one gets 0666
// less the process's umask. Thread-safe for different targets.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             std::optional<std::filesystem::path> temp_base = std::nullopt,
                             std::optional<mode_t> mode = std::nullopt, bool create_folders = true);

// Writes `contents` to a new file that never takes the place of an existing one: first whole under a hidden
// temporary name beside `name_at(0)`, flushed, then moved to the first of `name_at(0)` ... `name_at(count - 1)`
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

  std::filesystem::path m_path;
  std::filesystem::path m_target;  // the regular file a temporary replaces
  std::string m_temp;              // empty when written in place
  UniqueFd m_fd;
  bool m_opened = false;
  off_t m_written = 0;
  std::optional<mode_t> m_mode;  // the replaced file's permission bits
};

}  // namespace varnel::kit
