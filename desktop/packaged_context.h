#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/window.h"

namespace desktop {

// The loopback origin named in connect-src for the page bridge's request transport.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

// The script message channel a window's button report posts to (PackagedContext::button_report_script).
inline constexpr std::string_view kButtonSeenChannel = "buttonSeen";
// The function the button report script defines: called with a number, it posts that number on kButtonSeenChannel
// once the page has drawn its next frame.
inline constexpr std::string_view kFrameQuestionFunction = "__desktopAskFrame";

// The read-only record the framework starts from: the application's identity and configuration, fixed at build
// time and handed over in AppSetup. Plain value; any thread.
struct PackagedContext {
  std::string product_name;      // "Example"
  std::string main_binary_name;  // "example_app"
  std::string version;           // "1.2.3"
  std::string identifier;        // "com.example.app"
  std::string page_scheme;       // "example-app": every packaged page is served from <scheme>://localhost
  std::string description;
  std::string authors;
  std::vector<WindowOptions> windows;  // created by the framework before the set-up hook ("settings")
  std::string content_security_policy;
  std::vector<std::string> deep_link_schemes;  // {"example"}
  std::string update_endpoint;
  std::string update_public_key;          // base64 of a minisign public-key file
  std::vector<std::string> update_files;  // every installed file, relative to the install prefix
  std::string update_package_stem;        // "example": packages are named <stem>-<version>-<platform key>.tar
  std::string account_origin;             // the HTTPS origin of the account service
  // The packaged path of the script that every window's page runs first, at document
  // start: it posts a message on kButtonSeenChannel for every trusted press and release of buttons 0-2 the page is
  // given, capturing on the window. Empty or missing: such windows' keys do not wait for clicks.
  std::string button_report_script;
  // The environment variable that, when set, gives every web view the web inspector ("EXAMPLE_DEVTOOLS"); empty:
  // never.
  std::string devtools_variable;
};

// The origin of the packaged pages served under `scheme`: "example-app" -> "example-app://localhost". Pure.
std::string page_origin(std::string_view scheme);

// The packaged page URL for an absolute path with optional query: ("example-app", "/settings/index.html") ->
// "example-app://localhost/settings/index.html". Pure.
std::string page_url(std::string_view scheme, std::string_view path);

// The default window icon: 32 x 32 RGBA pixels (4,096 bytes), rows top to bottom, decoded at build time.
const unsigned char* default_icon_rgba();
inline constexpr int kDefaultIconSize = 32;

}  // namespace desktop
