#pragma once

#include "kit/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// The update feed: one JSON document at the configured endpoint describing the latest release.
//
//   {
//     "version": "0.13.0",                        semantic version, an optional leading "v" is accepted
//     "notes": "What changed",                    optional; release notes shown with the offer
//     "pub_date": "2026-12-01T12:00:00Z",         optional; publication date (RFC 3339)
//     "platforms": {
//       "linux-x86_64": {                         the platform key of this build (update_platform_key())
//         "url": "https://.../example-0.13.0-linux-x86_64.tar",
//         "signature": "untrusted comment: ...\n<sig>\ntrusted comment: ...\n<global sig>\n"
//       }
//     }
//   }
//
// "signature" is the text of the package's minisign signature file (see desktop/minisign.h); its trusted comment
// names the package file, the last path segment of "url", and that name carries the version and the platform
// (update_package_name), so the signature vouches for the version as well as the bytes: minisign's own trusted
// comment ("timestamp:...\tfile:<name>...") does. The package is an uncompressed (ustar) tar archive holding exactly
// the installed programs (see desktop/update_install.h).

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre_release;  // without the "-"; empty for a release
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (build metadata is dropped: it has no precedence). Pure.
std::optional<SemVer> parse_semver(std::string_view text);
// Semantic-version precedence: negative, zero or positive as a <, == or > b. Pure.
int compare_semver(const SemVer& a, const SemVer& b);

struct UpdateRelease {
  std::string version;  // as the feed gave it, without a leading "v"
  std::string notes;
  std::string date;  // empty when the feed has none
  std::string url;   // https package URL for this platform
  std::string signature;
  std::string file_name;  // last path segment of url
};

// The file name of the package of `version` for `platform_key`: "<stem>-<version>-<platform key>.tar", e.g.
// "example-0.13.0-linux-x86_64.tar". Pure.
std::string update_package_name(std::string_view stem, std::string_view version, std::string_view platform_key);

// This build's key in the feed's "platforms" object ("linux-x86_64", "linux-aarch64", ...).
std::string_view update_platform_key();

// Reads the feed. Answers the release when it is strictly newer than `current_version` by semantic-version
// precedence, nullopt when it is not, and an error for a malformed feed, a missing platform entry or a package
// URL that is not https. Pure.
varnel::Result<std::optional<UpdateRelease>> read_update_feed(std::string_view json_text,
                                                              std::string_view current_version,
                                                              std::string_view platform_key);

}  // namespace desktop
