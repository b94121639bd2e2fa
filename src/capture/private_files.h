#pragma once

// A private folder of the user's cache (0700, files 0600) for images the program keeps for a while without
// needing them in its memory: the snip history's frozen screens, the pin that can be restored. The folder is
// emptied when it is opened at start and when the program ends, so nothing in it outlives the run.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kit/result.h"

namespace varnel {

// Makes `dir` the private folder: created when missing (its parents with the usual mode, itself 0700), refused
// when it is a link, not a folder or another user's; its mode is set to 0700 and everything in it is removed.
// Until a folder is open (or when this fails) nothing is written. Thread-safe.
Status open_private_folder(const std::filesystem::path& dir);

// Removes every file of the open folder (the folder stays) and closes it: later writes are refused. For the
// program's end. Thread-safe.
void close_private_folder();

// One file of the private folder, removed when the object goes. Thread-safe.
class PrivateFile {
 public:
  // Writes `bytes` whole as the new file `name` of the open folder. Null when no folder is open; the error text
  // when the write fails or a file of that name is there already.
  static Result<std::unique_ptr<PrivateFile>> write(const std::string& name, std::string_view bytes);

  ~PrivateFile();
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  // The file's bytes; the error text when it is gone or unreadable.
  Result<std::string> read() const;

 private:
  explicit PrivateFile(std::filesystem::path path) : m_path(std::move(path)) {}
  std::filesystem::path m_path;
};

}  // namespace varnel
