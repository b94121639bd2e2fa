/*
 * Decides whether a page in a given window may make a given call. The program's own commands are
 * looked up in the rules collected by an AccessPolicy, while names with the framework prefix are
 * checked against one fixed set for the settings window. check_page_call joins the two, and the
 * order of its tests decides which refusal the caller gets.
 */
#include "desktop/access.h"

namespace desktop {

// Appends a new rule instead of merging, so grants for one label add up across calls.
AccessPolicy& AccessPolicy::allow(std::string label, const std::vector<std::string>& commands) {
  Rule rule{std::move(label), false, {}};
  rule.commands.insert(commands.begin(), commands.end());
  m_rules.push_back(std::move(rule));
  return *this;
}

AccessPolicy& AccessPolicy::allow_prefix(std::string prefix, const std::vector<std::string>& commands) {
  Rule rule{std::move(prefix), true, {}};
  rule.commands.insert(commands.begin(), commands.end());
  m_rules.push_back(std::move(rule));
  return *this;
}

bool AccessPolicy::command_allowed(std::string_view label, std::string_view command) const {
  for (const auto& rule : m_rules) {
    // For a label shorter than the prefix, substr stops at its end and the comparison is false. An
    // empty prefix matches every label.
    bool matches = rule.prefix ? label.substr(0, rule.pattern.size()) == rule.pattern : label == rule.pattern;
    if (matches && rule.commands.count(command) != 0) return true;
  }
  return false;
}

bool AccessPolicy::names_command(std::string_view command) const {
  for (const auto& rule : m_rules) {
    if (rule.commands.count(command) != 0) return true;
  }
  return false;
}

const std::set<std::string, std::less<>>& granted_framework_operations() {
  // The core default set (events and window queries) and the grants the settings page needs beyond it.
  static const std::set<std::string, std::less<>> kGranted{
      "event.listen",          "event.unlisten",
      "window.is_maximized",   "window.is_minimized",
      "window.is_focused",     "window.is_visible",
      "window.scale_factor",   "window.inner_size",
      "window.outer_size",     "window.inner_position",
      "window.outer_position", "window.minimize",
      "window.start_dragging", "window.toggle_maximize",
      "window.close",          "deep_link.get_current",
      "process.exit",          "process.restart",
      "updater.check",         "updater.download",
      "updater.install",       "updater.download_and_install",
  };
  return kGranted;
}

bool framework_operation_allowed(std::string_view label, std::string_view operation, bool packaged_origin) {
  return packaged_origin && label == "settings" && granted_framework_operations().count(operation) != 0;
}

CallVerdict check_page_call(const AccessPolicy& policy, std::string_view label, std::string_view command,
                            bool packaged_origin) {
  if (!packaged_origin) return CallVerdict::DeniedOrigin;
  // This branch returns before the policy is asked, so a policy rule naming a "framework:" command
  // has no effect here, and an operation outside the granted set is DeniedCommand, not
  // UnknownCommand.
  if (command.substr(0, kFrameworkPrefix.size()) == kFrameworkPrefix) {
    return framework_operation_allowed(label, command.substr(kFrameworkPrefix.size()), packaged_origin)
               ? CallVerdict::Allowed
               : CallVerdict::DeniedCommand;
  }
  if (policy.command_allowed(label, command)) return CallVerdict::Allowed;
  return policy.names_command(command) ? CallVerdict::DeniedCommand : CallVerdict::UnknownCommand;
}

}  // namespace desktop
