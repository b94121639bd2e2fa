#pragma once

#include "kit/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace desktop {

// A file of an update package.
struct PackageFile {
  std::string name;
  std::vector<std::uint8_t> data;
};

// Reads an update package: an uncompressed ustar archive (as `tar --format=ustar -cf`) of regular files at its
// top level. Every name in `expected` must be present exactly once, and nothing else (directories, links, paths
// with "/", other files) is accepted. Answers the files in the order of `expected`. Pure.
varnel::Result<std::vector<PackageFile>> read_update_package(std::span<const std::uint8_t> archive,
                                                             const std::vector<std::string>& expected);

// Installs `files` into `folder`, replacing programs of the same names: each is written to a temporary file in the
// same folder with mode 0755 and flushed to disk, and only when all are written are they renamed over the
// installed ones, then the folder is flushed. An unwritable folder fails before any installed file changes; the
// temporary files are removed on failure. Blocking; any thread.
varnel::Status install_programs(const std::string& folder, const std::vector<PackageFile>& files);

}  // namespace desktop
