#pragma once

#include <array>
#include <string_view>

// The application's identity: the values the framework is handed at start (window titles, the single-instance
// channel, XDG entries, the packaged pages' scheme) and that the paths and pages of the program are named by.
namespace varnel {

inline constexpr std::string_view kProductName = "Varnel";
inline constexpr std::string_view kAppIdentifier = "com.varnel.app";
inline constexpr std::string_view kAppVersion = "0.12.1";
// Every packaged page is served from <scheme>://localhost ("varnel" is the deep-link scheme).
inline constexpr std::string_view kPageScheme = "varnel-app";
// The process that keeps serving what the command-line program put on the clipboard, as a process list names it.
inline constexpr std::string_view kClipboardServerName = "varnel-clipboard-server";

// Every file an install lays out under its prefix (the install rules of programs/CMakeLists.txt); an update package
// holds exactly these and replaces them all together.
inline constexpr std::array<std::string_view, 13> kInstalledFiles = {
    "bin/varnel_app",
    "bin/varnel",
    "lib/varnel/varnel_web_extension.so",
    "share/applications/com.varnel.app.desktop",
    "share/icons/hicolor/scalable/apps/com.varnel.app.svg",
    "share/icons/hicolor/16x16/apps/com.varnel.app.png",
    "share/icons/hicolor/22x22/apps/com.varnel.app.png",
    "share/icons/hicolor/24x24/apps/com.varnel.app.png",
    "share/icons/hicolor/32x32/apps/com.varnel.app.png",
    "share/icons/hicolor/48x48/apps/com.varnel.app.png",
    "share/icons/hicolor/64x64/apps/com.varnel.app.png",
    "share/icons/hicolor/128x128/apps/com.varnel.app.png",
    "share/icons/hicolor/256x256/apps/com.varnel.app.png",
};

}  // namespace varnel
