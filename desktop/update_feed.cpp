/*
 * Decides whether a JSON feed offers a newer release for a platform, and pulls out what is needed
 * to fetch it. read_update_feed drives the flow: it strips the feed's version prefix, has
 * parse_semver turn the offered and the running version into SemVer values, and looks at the
 * platform entry only when compare_semver ranks the offer higher. Parsing and comparing share the
 * same splitting and digit helpers, and the comparison relies on the parser having refused leading
 * zeros. Nothing is kept between calls, and bad input comes back as a failed result or nullopt.
 */
#include "desktop/update_feed.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <vector>

namespace desktop {

namespace {

// The whole text must be consumed, so "1x" fails, as do "01", a sign and a value too large for the
// type; plain "0" passes.
bool parse_number(std::string_view text, unsigned long long& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Yields at least one part and keeps empty ones: "1..2" gives "1", "" and "2", which lets callers
// refuse stray separators. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool is_identifier(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  }
  return true;
}

// True for an empty string too, so parse_semver runs is_identifier first.
bool all_digits(std::string_view id) {
  for (const char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A missing member and one of another type both read as empty, so get never throws on a wrong
// type.
std::string string_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata has to go first because it may itself contain a dash: in "1.0.0+a-b" the dash
  // starts no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (const auto id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer v;
  // Only the first dash separates, so "1.0.0-rc-1.2" has the pre-release "rc-1.2".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    const auto pre = text.substr(dash + 1);
    for (const auto id : split(pre, '.')) {
      if (!is_identifier(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
    }
    v.pre_release = std::string(pre);
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch)) {
    return std::nullopt;
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  }
  const auto left = split(a.pre_release, '.');
  const auto right = split(b.pre_release, '.');
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool ln = all_digits(left[i]);
    const bool rn = all_digits(right[i]);
    if (ln && rn) {
      // Numeric identifiers compare by value: without leading zeros, a longer one is larger.
      if (left[i].size() != right[i].size()) return left[i].size() < right[i].size() ? -1 : 1;
      // Equal-length digit strings sort as text just as they do by value, so no conversion can
      // overflow. For "rc.2" against "rc.10" the lengths above already decide.
      if (const int c = left[i].compare(right[i]); c != 0) return c < 0 ? -1 : 1;
    } else if (ln != rn) {
      return ln ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (const int c = left[i].compare(right[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: "alpha" is below "alpha.1".
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

std::string update_package_name(std::string_view stem, std::string_view version, std::string_view platform_key) {
  std::string name(stem);
  name += '-';
  name += version;
  name += '-';
  name += platform_key;
  name += ".tar";
  return name;
}

std::string_view update_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

varnel::Result<std::optional<UpdateRelease>> read_update_feed(std::string_view json_text,
                                                              std::string_view current_version,
                                                              std::string_view platform_key) {
  // With exceptions turned off, a syntax error gives a discarded value, tested on the next line.
  const auto feed = nlohmann::json::parse(json_text, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) return varnel::fail("update feed: not a JSON object");
  std::string version = string_member(feed, "version");
  if (version.starts_with('v')) version.erase(0, 1);
  const auto offered = parse_semver(version);
  if (!offered) return varnel::fail("update feed: invalid version \"" + version + "\"");
  const auto current = parse_semver(current_version);
  if (!current) return varnel::fail("update feed: invalid current version");
  // Returning before the platform lookup means a feed with nothing newer succeeds even if it lacks
  // this platform.
  if (compare_semver(*offered, *current) <= 0) return std::optional<UpdateRelease>();

  const auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return varnel::fail("update feed: no platforms");
  const auto entry = platforms->find(std::string(platform_key));
  if (entry == platforms->end() || !entry->is_object()) {
    return varnel::fail("update feed: no package for " + std::string(platform_key));
  }
  UpdateRelease release;
  release.version = version;
  release.notes = string_member(feed, "notes");
  release.date = string_member(feed, "pub_date");
  release.url = string_member(*entry, "url");
  release.signature = string_member(*entry, "signature");
  if (!release.url.starts_with("https://")) return varnel::fail("update feed: the package URL is not https");
  if (release.signature.empty()) return varnel::fail("update feed: the package has no signature");
  std::string_view path = release.url;
  // A slash inside a query or fragment must not count as a path separator, so both are cut before
  // the search.
  path = path.substr(0, path.find_first_of("?#"));
  const auto slash = path.rfind('/');
  release.file_name = std::string(path.substr(slash + 1));
  if (release.file_name.empty() || slash < std::string_view("https://").size()) {
    return varnel::fail("update feed: the package URL names no file");
  }
  return std::optional<UpdateRelease>(std::move(release));
}

}  // namespace desktop
