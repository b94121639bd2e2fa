#pragma once

#include "kit/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// A file of an update package: its path relative to the install prefix ("bin/example_app"), its bytes, and its
// permission bits (at most 0755).
struct PackageFile {
  std::string name;
  std::vector<std::uint8_t> data;
  unsigned mode = 0644;
};

// `name` as a path relative to a prefix that stays inside it: not empty, not absolute, no empty, "." or ".."
// component; a leading "./" is dropped. nullopt when it is not such a path. Pure.
std::optional<std::string> relative_package_path(std::string_view name);

// Reads an update package: an uncompressed ustar archive (as `tar --format=ustar -cf`) of the installed files,
// named relative to the install prefix. Every name in `expected` must be present exactly once as a regular file and
// no other file may be; directory entries are allowed and ignored; links, devices, absolute names and names with
// ".." are refused. Answers the files in the order of `expected`, each with its archived mode cut to 0755. Pure.
varnel::Result<std::vector<PackageFile>> read_update_package(std::span<const std::uint8_t> archive,
                                                             const std::vector<std::string>& expected);

// Replaces the installed files under `prefix` with `files`, all together: each new file is first written and flushed
// beside its target (same folder, with no name where the file system allows, else under a hidden temporary name);
// then, file by file, the old one is kept under a hidden backup name (".<name>.old-<pid>") and the new one renamed
// into place, while a journal in the prefix (".update-<pid>.moving") says the install is half done. When any step
// fails every file already moved is put back, so the old install stays whole, and the temporary files are removed.
// A target folder that is missing or that resolves outside `prefix` fails before anything changes. Blocking; any
// thread.
varnel::Status install_files(const std::string& prefix, const std::vector<PackageFile>& files);

// What installs into `prefix` left when their process died (a kill, a crash, a power cut): an install that died
// while it moved files into place is put back to the old files; then the temporaries and backups of every process
// that is gone are removed, also those of earlier versions (".<name>.update-<pid>"). `names`: the installed files,
// relative to the prefix. Never touches what a running process writes. Blocking; any thread.
void clear_interrupted_installs(const std::string& prefix, const std::vector<std::string>& names);

}  // namespace desktop
