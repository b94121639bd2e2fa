#pragma once

#include "desktop/single_instance.h"
#include "kit/result.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// Deep links: URLs of the application's own schemes reach it as launch arguments. At start the schemes are
// registered with the desktop (an x-scheme-handler entry plus the per-user default); the URLs a process was started
// with are its start URLs, and URLs in a later launch's arguments arrive through the single-instance channel.

struct SchemeHandler {
  std::string identifier;  // the entry is <identifier>-handler.desktop
  std::string name;
  std::string exec_path;             // absolute path of the program that receives the URL as its last argument
  std::vector<std::string> schemes;  // lower-case scheme names, e.g. "example"
};

// The desktop-file id (file name) of the handler entry.
std::string scheme_handler_desktop_id(const std::string& identifier);
// $XDG_DATA_HOME/applications/<id>.
std::string scheme_handler_file_path(const std::string& identifier);
// The entry's text: runs exec_path with the URL (%u), MimeType x-scheme-handler/<scheme> for every scheme.
std::string scheme_handler_contents(const SchemeHandler& handler);

// `mimeapps` (the text of a mimeapps.list, possibly empty) with `desktop_id` as the default application of `mime`
// under [Default Applications]; every other line is kept as it was. Pure.
std::string with_default_application(std::string_view mimeapps, std::string_view mime, std::string_view desktop_id);

// Writes the handler entry and makes it the default for each scheme in $XDG_CONFIG_HOME/mimeapps.list. Files that
// already say so are left untouched. Any thread.
varnel::Status register_url_schemes(const SchemeHandler& handler);

// The arguments that are URLs of one of `schemes` ("scheme:" at the start, the scheme compared without regard to
// case), in argument order; the program name (the first argument) is never one. Pure.
std::vector<std::string> scheme_urls(std::span<const std::string> args, std::span<const std::string> schemes);

// The payload of the "deep-link://new-url" event: a JSON array of the URL strings. Pure.
std::string deep_link_payload(std::span<const std::string> urls);

// The deep-link facility's event for the URLs of a later launch, sent to the pages and the listener.
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The deep-link facility of one process: its start URLs, and a listener for URLs that later launches bring.
// Main thread only.
class DeepLinks {
 public:
  using UrlsHandler = std::function<void(std::vector<std::string>)>;

  DeepLinks(std::vector<std::string> schemes, std::span<const std::string> process_args);

  const std::vector<std::string>& schemes() const { return m_schemes; }
  // The URLs this process was started with (empty when none).
  const std::vector<std::string>& start_urls() const { return m_start_urls; }
  // The listener for URLs of later launches; replaces an earlier one.
  void listen(UrlsHandler handler) { m_handler = std::move(handler); }
  // Raises the event "deep-link://new-url" for the URLs of a later launch's arguments: to every page (a JSON
  // array of the URL texts) and to the listener; a launch without any raises nothing. Answers whether it found URLs.
  bool handle_launch(const LaunchMessage& launch) const;

 private:
  std::vector<std::string> m_schemes;
  std::vector<std::string> m_start_urls;
  UrlsHandler m_handler;
};

}  // namespace desktop
