#include "src/app/hotkeys.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

#include "desktop/accelerator.h"
#include "desktop/global_shortcuts.h"
#include "kit/logging.h"
#include "src/base/settings.h"

namespace varnel {
namespace {

constexpr std::string_view kTarget = "varnel_app_lib";

constexpr std::array<std::string_view, 4> kHotkeyActions{"snip", "pin", "toggle-pins", "toggle-click-through"};

// Set once by the set-up hook and never replaced, so readers need no lock once they see it.
std::once_flag g_targets_once;
std::atomic<const DispatchTargets*> g_targets{nullptr};

std::shared_ptr<desktop::GlobalShortcuts>& facility_slot() {
  static std::shared_ptr<desktop::GlobalShortcuts> facility;  // main thread only
  return facility;
}

// What two accelerators are compared by: the canonical form when the text parses, else the text in lower case
// (so "F3" and "f3" still meet when a text is unknown to the parser).
std::string duplicate_key(const std::string& accelerator) {
  if (auto parsed = desktop::parse_accelerator(accelerator)) return desktop::canonical_accelerator(*parsed);
  gchar* lower = g_utf8_strdown(accelerator.c_str(), static_cast<gssize>(accelerator.size()));
  std::string out = lower != nullptr ? lower : accelerator;
  g_free(lower);
  return "\x01" + out;  // never equal to a canonical form
}

// A hotkey left without a key by a keyboard mapping change does nothing until a later change gives it one back.
void log_keymap_followed(std::string_view accelerator, const Result<desktop::KeyCombination>& outcome) {
  if (outcome) {
    VARNEL_INFO(kTarget, "hotkey follows the keymap", kit::field("accelerator", accelerator),
                kit::field("keycode", outcome->keycode), kit::field("modifiers", outcome->modifiers));
  } else {
    VARNEL_WARN(kTarget, "hotkey lost with the keymap", kit::field("accelerator", accelerator),
                kit::field("err", outcome.error()));
  }
}

}  // namespace

std::string HotkeyError::debug_text() const {
  if (kind == Kind::Duplicate) return "Duplicate";
  std::string out = "RegisterFailed(\"";
  for (unsigned char c : accelerator) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\")";
  return out;
}

void set_dispatch_targets(DispatchTargets targets) {
  std::call_once(g_targets_once, [&] {
    // Lives for the rest of the process: dispatch may run on any thread until the very end.
    g_targets.store(new DispatchTargets(std::move(targets)), std::memory_order_release);
  });
}

void dispatch(std::string_view action) { dispatch_to(g_targets.load(std::memory_order_acquire), action); }

void dispatch_to(const DispatchTargets* targets, std::string_view action) {
  VARNEL_INFO(kTarget, "dispatch", kit::field("action", action));
  if (targets == nullptr) {
    VARNEL_WARN(kTarget, "dispatch before app ready", kit::field("action", action));
    return;
  }
  const std::function<void()>* operation = nullptr;
  if (action == "snip")
    operation = &targets->snip;
  else if (action == "pin")
    operation = &targets->pin;
  else if (action == "toggle-pins")
    operation = &targets->toggle_pins;
  else if (action == "toggle-click-through")
    operation = &targets->toggle_click_through;
  else if (action == "preferences")
    operation = &targets->preferences;
  if (operation == nullptr) {
    VARNEL_DEBUG(kTarget, "action not wired yet", kit::field("action", action));
    return;
  }
  if (*operation) (*operation)();
}

std::array<std::string, 4> hotkey_accelerators(const HotkeySettings& hotkeys) {
  return {hotkeys.snip, hotkeys.pin, hotkeys.toggle_pins, hotkeys.toggle_click_through};
}

Result<void, HotkeyError> register_hotkeys_with(desktop::GlobalShortcuts& facility,
                                                const std::array<std::string, 4>& accelerators) {
  // Two registrations of one key combination would run two actions on one press, so the test compares what the
  // texts mean (canonical form, and the key the display resolves them to), not only their letters.
  std::array<std::string, 4> keys;
  std::array<std::optional<desktop::KeyCombination>, 4> combinations;
  for (std::size_t i = 0; i < accelerators.size(); ++i) {
    keys[i] = duplicate_key(accelerators[i]);
    if (auto resolved = facility.resolve(accelerators[i])) combinations[i] = *resolved;
    for (std::size_t j = 0; j < i; ++j) {
      if (keys[i] == keys[j] || (combinations[i] && combinations[j] && *combinations[i] == *combinations[j])) {
        return Unexpected(HotkeyError{HotkeyError::Kind::Duplicate, {}});
      }
    }
  }

  facility.unregister_all();
  for (std::size_t i = 0; i < accelerators.size(); ++i) {
    const std::string action(kHotkeyActions[i]);
    auto registered = facility.register_shortcut(accelerators[i], [action] { dispatch(action); });
    if (!registered) {
      VARNEL_WARN(kTarget, "hotkey not registered", kit::field("accelerator", accelerators[i]),
                  kit::field("err", registered.error()));
      facility.unregister_all();
      return Unexpected(HotkeyError{HotkeyError::Kind::RegisterFailed, accelerators[i]});
    }
  }
  return {};
}

void pause_hotkeys() {
  if (auto& facility = facility_slot()) facility->unregister_all();
  VARNEL_INFO(kTarget, "hotkeys paused");
}

Result<void, HotkeyError> resume_hotkeys(const HotkeySettings& hotkeys) {
  VARNEL_INFO(kTarget, "hotkeys resumed");
  return register_hotkeys(hotkeys);
}

Result<void, HotkeyError> register_hotkeys(const HotkeySettings& hotkeys) {
  const auto accelerators = hotkey_accelerators(hotkeys);
  auto& facility = facility_slot();
  if (!facility) {
    auto opened = desktop::open_x11_global_shortcuts(nullptr, log_keymap_followed);
    if (!opened) {
      VARNEL_ERROR(kTarget, "global shortcuts unavailable", kit::field("err", opened.error()));
      return Unexpected(HotkeyError{HotkeyError::Kind::RegisterFailed, accelerators[0]});
    }
    facility = std::move(opened).value();
  }
  return register_hotkeys_with(*facility, accelerators);
}

}  // namespace varnel
