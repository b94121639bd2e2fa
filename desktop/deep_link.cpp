/*
 * Registers a program as the handler of its URL schemes and picks such URLs out of launch
 * arguments. Registration builds the desktop entry and the edited mimeapps.list as text, compares
 * each with what is on disk and writes only on a difference, the entry first, so that the list
 * names an entry already in place. On the receiving side scheme_urls filters both this process's
 * own arguments, at construction, and those of a later launch, which go out as an event and then
 * to the listener.
 */
#include "desktop/deep_link.h"

#include "desktop/events.h"
#include "desktop/glib_ptr.h"
#include "desktop/xdg_entry.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace desktop {

namespace {

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char holding a non-ASCII byte
    // can be.
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// Carriage returns count as blanks, so a group header in a file with CRLF line ends still matches.
std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// A file that can't be read gives the same empty string as an empty one.
std::string read_file(const std::string& path) {
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return {};
  const GCharPtr owned(data);
  return std::string(data, size);
}

}  // namespace

std::string scheme_handler_desktop_id(const std::string& identifier) { return identifier + "-handler.desktop"; }

std::string scheme_handler_file_path(const std::string& identifier) {
  return xdg_data_home() + "/applications/" + scheme_handler_desktop_id(identifier);
}

std::string scheme_handler_contents(const SchemeHandler& handler) {
  std::string mime;
  for (const auto& scheme : handler.schemes) mime += "x-scheme-handler/" + scheme + ";";
  std::string out = "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Version=1.0\n";
  out += "Name=" + desktop_string_value(handler.name) + "\n";
  out += "Exec=" + desktop_exec_value({handler.exec_path}, "%u") + "\n";
  out += "Terminal=false\n";
  out += "NoDisplay=true\n";
  out += "MimeType=" + mime + "\n";
  return out;
}

std::string with_default_application(std::string_view mimeapps, std::string_view mime, std::string_view desktop_id) {
  const std::string group = "[Default Applications]";
  const std::string entry = std::string(mime) + "=" + std::string(desktop_id) + ";";
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline adds no empty line: "a\nb" and "a\nb\n" both split into two lines, and the
  // output ends each line with a newline.
  while (start < mimeapps.size()) {
    const auto end = mimeapps.find('\n', start);
    lines.emplace_back(mimeapps.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto is_header = [&](std::size_t i) {
    const std::string line = trim(lines[i]);
    return !line.empty() && line.front() == '[';
  };
  auto group_at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return trim(l) == group; });
  if (group_at == lines.end()) {
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back(group);
    lines.push_back(entry);
  } else {
    const std::size_t first = static_cast<std::size_t>(group_at - lines.begin()) + 1;
    std::size_t end = first;
    while (end < lines.size() && !is_header(end)) ++end;
    std::size_t last_filled = first;  // insertion point: after the group's last non-blank line
    bool replaced = false;
    for (std::size_t i = first; i < end;) {
      const std::string line = trim(lines[i]);
      const auto eq = line.find('=');
      if (eq != std::string::npos && trim(std::string_view(line).substr(0, eq)) == mime) {
        if (!replaced) {
          lines[i] = entry;
          replaced = true;
        } else {
          // A second line for the same type would leave the answer to the reader; ours is the only one.
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
          // The next line has moved into slot i, so i stays and only the group's end shrinks.
          --end;
          continue;
        }
      }
      if (!line.empty()) last_filled = i + 1;
      ++i;
    }
    // With the header at 0, "a=x;" at 1, a blank at 2 and "[Other]" at 3, last_filled is 2, so the
    // entry lands before the blank line.
    if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_filled), entry);
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

varnel::Status register_url_schemes(const SchemeHandler& handler) {
  // The identifier becomes part of a file name, so a slash would move the entry to another
  // directory.
  if (handler.identifier.empty() || handler.identifier.find('/') != std::string::npos) {
    return varnel::fail("invalid handler identifier");
  }
  const std::string entry_path = scheme_handler_file_path(handler.identifier);
  const std::string entry = scheme_handler_contents(handler);
  if (read_file(entry_path) != entry) {
    if (auto ok = write_file_atomically(entry_path, entry); !ok) return ok;
  }
  const std::string list_path = xdg_config_home() + "/mimeapps.list";
  const std::string old_list = read_file(list_path);
  std::string list = old_list;
  // Each pass edits the previous pass's text, so all schemes end up in a single write.
  for (const auto& scheme : handler.schemes) {
    list = with_default_application(list, "x-scheme-handler/" + scheme, scheme_handler_desktop_id(handler.identifier));
  }
  if (list != old_list) {
    if (auto ok = write_file_atomically(list_path, list); !ok) return ok;
  }
  return varnel::ok();
}

std::vector<std::string> scheme_urls(std::span<const std::string> args, std::span<const std::string> schemes) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    for (const auto& scheme : schemes) {
      if (!scheme.empty() && iequals_prefix(args[i], scheme + ":")) {
        urls.push_back(args[i]);
        // One match is enough; going on could list the same argument twice.
        break;
      }
    }
  }
  return urls;
}

std::string deep_link_payload(std::span<const std::string> urls) {
  auto array = nlohmann::json::array();
  for (const auto& url : urls) array.push_back(url);
  // Invalid UTF-8 becomes the replacement character; the default error handler would throw
  // instead.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// m_start_urls is computed from the member, since the parameter has been moved from by then; this
// relies on m_schemes being declared first.
DeepLinks::DeepLinks(std::vector<std::string> schemes, std::span<const std::string> process_args)
    : m_schemes(std::move(schemes)), m_start_urls(scheme_urls(process_args, m_schemes)) {}

bool DeepLinks::handle_launch(const LaunchMessage& launch) const {
  auto urls = scheme_urls(launch.args, m_schemes);
  if (urls.empty()) return false;
  auto array = nlohmann::json::array();
  for (const auto& url : urls) {
    // A launch argument that is not UTF-8 cannot travel as a JSON string; the listener still gets it.
    if (g_utf8_validate(url.data(), static_cast<gssize>(url.size()), nullptr)) array.push_back(url);
  }
  emit(std::string(kNewUrlEvent), array);
  // The listener takes the list by move, so this comes after the array is built.
  if (m_handler) m_handler(std::move(urls));
  return true;
}

}  // namespace desktop
