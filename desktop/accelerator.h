#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/result.h"

namespace desktop {

// Modifier bits of an accelerator (not X11 masks).
enum class Modifier : std::uint8_t { Control = 1, Alt = 2, Shift = 4, Super = 8 };

// A parsed accelerator: modifiers and one key. The key is an X11 keysym number; letters are held in lower case so
// "Alt+X" and "alt+x" parse to the same value.
struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::uint32_t keysym = 0;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;

  bool has(Modifier m) const { return (modifiers & static_cast<std::uint8_t>(m)) != 0; }
};

// Parses "Alt+Shift+X", "Control+ArrowUp", "Shift+!", "Super+Space", "F1", "Control++": modifier names first
// (Control/Ctrl, Alt/Option, Shift, Super/Meta/Cmd/Command/Win; any letter case), then exactly one key joined by
// "+". Keys: one character, F1-F35, web key names (ArrowUp, Enter, Escape, PageDown, Numpad5, ...) and common
// X11/GTK spellings (Up, Return, Esc, Prior, ...), in any letter case. Pure; any thread.
varnel::Result<Accelerator> parse_accelerator(std::string_view text);

// The canonical text of an accelerator: modifiers in the order Control, Alt, Shift, Super, then the key's
// canonical name (letters in upper case, web key names), joined by "+". Two accelerators name the same
// combination exactly when their canonical texts are equal. Pure; any thread.
std::string canonical_accelerator(const Accelerator& accelerator);

// The canonical name of a keysym ("F1", "ArrowUp", "Space", "A", "!"). Pure.
std::string key_name(std::uint32_t keysym);

}  // namespace desktop
