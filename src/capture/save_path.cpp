/*
 * Builds the paths that captures are saved under. The quick-save route takes the user's template
 * or a default on the desktop, fills in the date tokens, resolves the home folder, cleans each
 * path piece and makes sure of an extension. Separate helpers build a default file name, choose
 * the image format from the extension and derive numbered alternatives. Nothing here touches the
 * disk through its own code; the time and the home and desktop folders of the quick-save path come
 * in as arguments.
 */
#include "src/capture/save_path.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

#include "src/image/output.h"

namespace varnel {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The position of the extension's dot in a file name, or npos when it has none.
std::size_t extension_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot at the very start marks a hidden file, not an extension: ".hidden" has none, while
  // "a.tar.gz" has its dot before "gz".
  return dot == 0 ? std::string_view::npos : dot;
}

std::string two_digits(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", value);
  return buf;
}

// Replaces tokens from left to right and copies every other character. Case matters, as "MM" is
// the month and "mm" the minute: "yyyy-MM-dd" on 7 March 2024 gives "2024-03-07". Each branch
// moves `i` forward, so the loop ends.
std::string expand_pattern(std::string_view pattern, const LocalTime& at) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    const std::string_view rest = pattern.substr(i);
    if (rest.starts_with("yyyy")) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d", at.year);
      out += buf;
      i += 4;
    } else if (rest.starts_with("MM")) {
      out += two_digits(at.month);
      i += 2;
    } else if (rest.starts_with("dd")) {
      out += two_digits(at.day);
      i += 2;
    } else if (rest.starts_with("HH")) {
      out += two_digits(at.hour);
      i += 2;
    } else if (rest.starts_with("mm")) {
      out += two_digits(at.minute);
      i += 2;
    } else if (rest.starts_with("ss")) {
      out += two_digits(at.second);
      i += 2;
    } else {
      out += pattern[i];
      ++i;
    }
  }
  return out;
}

bool has_date_token(std::string_view pattern) {
  for (std::string_view token : {"yyyy", "MM", "dd", "HH", "mm", "ss"}) {
    if (pattern.find(token) != std::string_view::npos) return true;
  }
  return false;
}

// Swaps characters that Windows forbids in file names for underscores, keeping the length. Slashes
// are not handled here, because resolve_quick_save_path has already split the text at them.
std::string sanitize_piece(std::string_view piece) {
  std::string out(piece);
  for (char& c : out) {
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '|':
      case '?':
      case '*':
      case '"':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace

// Expands only what stands between a pair of dollar signs: "shot-$HHmm$.png" at 09:05 becomes
// "shot-0905.png", while letters outside a pair stay as they are.
std::string expand_date_tokens(std::string_view text, const LocalTime& at) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('$', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const std::size_t close = text.find('$', open + 1);
    // A dollar sign without a partner is ordinary text and is copied with all that follows it.
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::string_view pattern = text.substr(open + 1, close - open - 1);
    if (has_date_token(pattern)) {
      out += expand_pattern(pattern, at);
    } else {
      // A pair without any token, such as "$x$", keeps both its signs.
      out.append(text.substr(open, close - open + 1));
    }
    // Continues after the closing sign, so that sign cannot also open the next pair.
    pos = close + 1;
  }
  return out;
}

std::filesystem::path quick_save_desktop_dir(const paths::Environment& env) {
  if (auto desktop = paths::home_desktop_dir(env)) return *desktop;
  return paths::profile_desktop_dir(env);
}

Result<std::filesystem::path> resolve_quick_save_path(std::string_view quick_save_path,
                                                      const std::optional<std::filesystem::path>& home,
                                                      const std::filesystem::path& desktop, const LocalTime& at) {
  std::string templ;
  if (!quick_save_path.empty()) {
    templ = std::string(quick_save_path);
  } else if (!desktop.empty()) {
    templ = desktop.string() + "/" + std::string(kQuickSaveFileTemplate);
  } else {
    return fail("no desktop folder for the default quick-save path");
  }
  std::string text = expand_date_tokens(trim(templ), at);
  // A setting of nothing but white space ends here as an error; only a truly empty one gets the
  // desktop default above.
  if (text.empty()) return fail("the quick-save path is empty");

  // "~" is the home folder, as a shell reads it; "~name" is an ordinary relative name.
  if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
    if (!home) return fail("no home folder for " + text);
    // Only the tilde is dropped, so "~/shots" under "/home/user" becomes "/home/user//shots" for
    // now. The doubled slash disappears when the text is split.
    text = home->string() + "/" + text.substr(1);
  }
  const bool absolute = text.starts_with('/');
  if (!absolute && !home) return fail("no home folder for the relative path " + text);

  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // Both kinds of slash separate pieces, and the extra pass at the end of the text closes the
    // last one. Empty pieces are skipped, so a trailing slash has no effect: "/tmp/shots/" ends up
    // naming the file "/tmp/shots.png".
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (i > start) pieces.push_back(sanitize_piece(std::string_view(text).substr(start, i - start)));
      start = i + 1;
    }
  }
  // For a relative path the home folder is put in front as it is, without passing through
  // sanitize_piece.
  std::string joined = absolute ? std::string("/") : home->string();
  for (const std::string& piece : pieces) {
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += piece;
  }

  const std::string_view name = pieces.empty() ? std::string_view() : std::string_view(pieces.back());
  const std::size_t dot = name.rfind('.');
  bool has_extension = false;
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot + 1);
    // Only one to eight ASCII letters or digits after the last dot count as an extension. "shot.v2
    // final" therefore becomes "shot.v2 final.png", as the space rules its ending out.
    has_extension = !ext.empty() && ext.size() <= 8;
    for (char c : ext) has_extension = has_extension && is_ascii_alnum(c);
  }
  if (!has_extension) joined += ".png";
  return std::filesystem::path(joined);
}

std::string default_save_name(std::string_view naming_template, std::string_view timestamp) {
  // Cleaned after the timestamp is filled in, so that characters from the timestamp are covered
  // too.
  return sanitize_file_name(replace_all(naming_template, "{timestamp}", timestamp)) + ".png";
}

// Compares the extension without regard to ASCII case, so "A.JPG" is JPEG. A missing or unknown
// extension means PNG.
ImageFormat format_for_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = extension_dot(name);
  if (dot == std::string::npos) return ImageFormat::Png;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "jpg" || ext == "jpeg" ? ImageFormat::Jpeg : ImageFormat::Png;
}

// The number goes before the extension, which keeps the format readable from the name: "shot.png"
// with 2 gives "shot-2.png", and ".hidden" gives ".hidden-2". Zero stands for the path itself, so
// a caller counting up from 0 tries the plain name first.
std::filesystem::path numbered_path(const std::filesystem::path& path, unsigned n) {
  if (n == 0) return path;
  const std::string name = path.filename().string();
  const std::size_t dot = extension_dot(name);
  const std::string suffix = "-" + std::to_string(n);
  const std::string numbered =
      dot == std::string::npos ? name + suffix : name.substr(0, dot) + suffix + name.substr(dot);
  return path.parent_path() / numbered;
}

}  // namespace varnel
