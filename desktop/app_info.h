#pragma once

#include <string_view>

namespace desktop {

// The application's identity as the framework reports it (window titles, paths, the single-instance channel).
inline constexpr std::string_view kAppVersion = "0.12.1";
inline constexpr std::string_view kAppIdentifier = "com.varnel.app";
inline constexpr std::string_view kProductName = "Varnel";

}  // namespace desktop
