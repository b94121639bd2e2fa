#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// Which window may call which of the program's own page commands: a list of commands per window label (exact)
// or label prefix ("overlay-"). A label that no rule names may call nothing. Plain value; build it before
// run_app, read from any thread afterwards.
class AccessPolicy {
 public:
  // Allows `commands` to the window labelled exactly `label` (adds to earlier grants).
  AccessPolicy& allow(std::string label, const std::vector<std::string>& commands);
  // Allows `commands` to every window whose label starts with `prefix`.
  AccessPolicy& allow_prefix(std::string prefix, const std::vector<std::string>& commands);
  bool command_allowed(std::string_view label, std::string_view command) const;
  // True when some rule names `command` (for any window): an unnamed command is unknown, not forbidden.
  bool names_command(std::string_view command) const;

 private:
  struct Rule {
    std::string pattern;
    bool prefix = false;
    std::set<std::string, std::less<>> commands;
  };
  std::vector<Rule> m_rules;
};

// The reserved prefix of framework operations in page calls ("framework:window.minimize").
inline constexpr std::string_view kFrameworkPrefix = "framework:";

// The capability of the packaged configuration: framework operations are granted only to the window
// "settings", only for a page of the packaged origin, and only for the granted operation names (the core
// default set plus window minimize, start dragging and toggle maximize, the deep-link start URLs, process
// exit and restart, and the updater). Pure.
bool framework_operation_allowed(std::string_view label, std::string_view operation, bool packaged_origin);
// The operation names the capability grants.
const std::set<std::string, std::less<>>& granted_framework_operations();

enum class CallVerdict { Allowed, DeniedOrigin, DeniedCommand, UnknownCommand };

// The whole check of one page call: pages of another origin get nothing; a name with the framework prefix is
// a framework operation (capability); any other name is the program's command (allow-list), and a name that
// no allow-list holds is unknown (the caller answers with the not-found text). Pure.
CallVerdict check_page_call(const AccessPolicy& policy, std::string_view label, std::string_view command,
                            bool packaged_origin);

}  // namespace desktop
