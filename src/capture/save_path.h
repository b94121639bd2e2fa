#pragma once

// Where a saved capture goes: the quick-save path template with its date tokens, the proposed name, the format
// chosen by the extension and the numbered names that keep an existing file. Pure functions except where noted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "src/base/naming.h"
#include "src/base/paths.h"
#include "src/image/codecs.h"

namespace varnel {

// The quick-save path used when the setting is empty, relative to the desktop folder.
inline constexpr std::string_view kQuickSaveFileTemplate = "Screenshot-$yyyyMMdd-HHmmss$.png";

// Replaces each "$pattern$" holding yyyy, MM, dd, HH, mm or ss by the pattern with those tokens filled in (two
// digits, four for the year); a pattern without tokens and a lone "$" stay as written.
std::string expand_date_tokens(std::string_view text, const LocalTime& at);

// The quick-save target for the setting `quick_save_path` (empty: <desktop>/Screenshot-$...$.png): trimmed,
// date tokens expanded, "~" and "~/..." taken from `home`, split at "/" and "\" with empty pieces dropped, each
// piece's < > : | ? * and double quote made "_", joined with "/" under "/" (absolute) or under `home` (relative),
// and ".png" appended unless the name ends in an extension of 1 to 8 ASCII letters or digits. Errors: an empty
// template, or a home folder that is needed but unknown.
Result<std::filesystem::path> resolve_quick_save_path(std::string_view quick_save_path,
                                                      const std::optional<std::filesystem::path>& home,
                                                      const std::filesystem::path& desktop, const LocalTime& at);

// The desktop folder of the default quick-save path: paths::home_desktop_dir, else paths::profile_desktop_dir.
std::filesystem::path quick_save_desktop_dir(const paths::Environment& env = paths::process_environment());

// The name the save dialog and the test folder propose: the naming template with every "{timestamp}" replaced,
// sanitised (sanitize_file_name) and followed by ".png".
std::string default_save_name(std::string_view naming_template, std::string_view timestamp);

// JPEG when the file name's extension (after its last ".", unless that is its first character) is jpg or jpeg in
// any letter case; PNG otherwise.
ImageFormat format_for_path(const std::filesystem::path& path);

// The n-th alternative of a path that is taken: n = 0 is the path itself, otherwise "-n" goes before the file
// name's extension (or at its end when it has none): shot.png, shot-1.png, shot-2.png, ...
std::filesystem::path numbered_path(const std::filesystem::path& path, unsigned n);

}  // namespace varnel
