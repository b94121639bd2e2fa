/*
 * Translates between shortcut text and a value made of modifier bits and one X11 keysym. Parsing
 * cuts the text at the plus sign before the key, looks up each part ahead of it in the modifier
 * table, and reads the key as a single character, a named key or an F key number. Writing goes the
 * other way through the same key table, so the order of its entries decides which spelling comes
 * out. The tables are constants, and calls share no other state.
 */
#include "desktop/accelerator.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace desktop {
namespace {

// parse_key searches these by name and key_name by keysym, both from the top. Putting Return above
// Enter would leave parsing as it is but change the text written for XK_Return.
struct NamedKey {
  std::string_view name;  // the first entry of a keysym is its canonical name
  std::uint32_t keysym;
};

// Web key names (what a page's KeyboardEvent.key reports) first, then X11 and GTK spellings.
constexpr std::array kNamedKeys{
    NamedKey{"Space", XK_space},
    NamedKey{"Enter", XK_Return},
    NamedKey{"Return", XK_Return},
    NamedKey{"Tab", XK_Tab},
    NamedKey{"Escape", XK_Escape},
    NamedKey{"Esc", XK_Escape},
    NamedKey{"Backspace", XK_BackSpace},
    NamedKey{"Delete", XK_Delete},
    NamedKey{"Del", XK_Delete},
    NamedKey{"Insert", XK_Insert},
    NamedKey{"Ins", XK_Insert},
    NamedKey{"Home", XK_Home},
    NamedKey{"End", XK_End},
    NamedKey{"PageUp", XK_Prior},
    NamedKey{"Prior", XK_Prior},
    NamedKey{"Page_Up", XK_Prior},
    NamedKey{"PgUp", XK_Prior},
    NamedKey{"PageDown", XK_Next},
    NamedKey{"Next", XK_Next},
    NamedKey{"Page_Down", XK_Next},
    NamedKey{"PgDn", XK_Next},
    NamedKey{"ArrowUp", XK_Up},
    NamedKey{"Up", XK_Up},
    NamedKey{"ArrowDown", XK_Down},
    NamedKey{"Down", XK_Down},
    NamedKey{"ArrowLeft", XK_Left},
    NamedKey{"Left", XK_Left},
    NamedKey{"ArrowRight", XK_Right},
    NamedKey{"Right", XK_Right},
    NamedKey{"PrintScreen", XK_Print},
    NamedKey{"Print", XK_Print},
    NamedKey{"Pause", XK_Pause},
    NamedKey{"ScrollLock", XK_Scroll_Lock},
    NamedKey{"Scroll_Lock", XK_Scroll_Lock},
    NamedKey{"CapsLock", XK_Caps_Lock},
    NamedKey{"NumLock", XK_Num_Lock},
    NamedKey{"ContextMenu", XK_Menu},
    NamedKey{"Menu", XK_Menu},
    NamedKey{"Super", XK_Super_L},
    NamedKey{"Plus", XK_plus},
    NamedKey{"Minus", XK_minus},
    NamedKey{"Numpad0", XK_KP_0},
    NamedKey{"Numpad1", XK_KP_1},
    NamedKey{"Numpad2", XK_KP_2},
    NamedKey{"Numpad3", XK_KP_3},
    NamedKey{"Numpad4", XK_KP_4},
    NamedKey{"Numpad5", XK_KP_5},
    NamedKey{"Numpad6", XK_KP_6},
    NamedKey{"Numpad7", XK_KP_7},
    NamedKey{"Numpad8", XK_KP_8},
    NamedKey{"Numpad9", XK_KP_9},
    NamedKey{"NumpadAdd", XK_KP_Add},
    NamedKey{"NumpadSubtract", XK_KP_Subtract},
    NamedKey{"NumpadMultiply", XK_KP_Multiply},
    NamedKey{"NumpadDivide", XK_KP_Divide},
    NamedKey{"NumpadDecimal", XK_KP_Decimal},
    NamedKey{"NumpadEnter", XK_KP_Enter},
    NamedKey{"Help", XK_Help},
    NamedKey{"Clear", XK_Clear},
    NamedKey{"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    NamedKey{"AudioVolumeDown", XF86XK_AudioLowerVolume},
    NamedKey{"AudioVolumeMute", XF86XK_AudioMute},
    NamedKey{"MediaPlayPause", XF86XK_AudioPlay},
    NamedKey{"MediaStop", XF86XK_AudioStop},
    NamedKey{"MediaTrackPrevious", XF86XK_AudioPrev},
    NamedKey{"MediaTrackNext", XF86XK_AudioNext},
};

struct ModifierName {
  std::string_view name;
  Modifier modifier;
};

// Several names may share one bit. iequals compares whole names, so "command" gives Super while
// "commandorcontrol" gives Control.
constexpr std::array kModifierNames{
    ModifierName{"control", Modifier::Control},
    ModifierName{"ctrl", Modifier::Control},
    ModifierName{"alt", Modifier::Alt},
    ModifierName{"option", Modifier::Alt},
    ModifierName{"shift", Modifier::Shift},
    ModifierName{"super", Modifier::Super},
    ModifierName{"meta", Modifier::Super},
    ModifierName{"cmd", Modifier::Super},
    ModifierName{"command", Modifier::Super},
    ModifierName{"win", Modifier::Super},
    ModifierName{"commandorcontrol", Modifier::Control},
    ModifierName{"cmdorctrl", Modifier::Control},
};

// Fixes the output order whatever order was typed: "shift+ctrl+x" is written back as
// "Control+Shift+X".
constexpr std::array<std::pair<Modifier, std::string_view>, 4> kModifierOrder{
    {{Modifier::Control, "Control"}, {Modifier::Alt, "Alt"}, {Modifier::Shift, "Shift"}, {Modifier::Super, "Super"}}};

// Folds only A to Z, so the result does not depend on the locale. The size test must come first
// because std::equal is given no end for b.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Decodes text when it is exactly one UTF-8 encoded code point.
std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    length = 1;
    cp = b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  // A name such as "Tab" starts with a one-byte character but has three bytes, so it stops here
  // and parse_key goes on to the name table.
  if (text.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 starts with 3, then (3 << 6) | 0x29 gives 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The smallest code point for each length, indexed by that length, to refuse overlong forms: C0
  // AF would decode to 0x2F, below the 0x80 that two bytes must reach. Surrogates and values past
  // 0x10FFFF are refused too.
  static constexpr std::array<char32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// The inverse of single_code_point but without its checks, so the range is up to the caller. 0xC9
// takes the two-byte branch and becomes C3 89.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Letters fold to lower case so one physical key has one keysym here; X resolves either case to the same key.
char32_t fold_letter(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp - 'A' + 'a';
  // The Latin-1 capitals lie 0x20 below their small letters, so 0xC9 becomes 0xE9. 0xD7 is the
  // multiplication sign, not a letter, and must stay as it is.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  return cp;
}

// Undoes fold_letter for display. 0xF7 is the division sign, and 0xDF and 0xFF are left alone
// because their capitals lie outside Latin-1.
char32_t upper_letter(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 'a' + 'A';
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
  return cp;
}

std::uint32_t keysym_of_code_point(char32_t cp) {
  // Latin-1 keysyms equal their code points; every other character has the Unicode keysym range.
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  // The euro sign, 0x20AC, becomes 0x010020AC; key_name subtracts the same offset.
  return 0x01000000u + cp;
}

// Tries a single character first, then the name table, then the F keys. So "F" is the letter and
// "5" is the digit key, not Numpad5.
std::optional<std::uint32_t> parse_key(std::string_view text) {
  if (auto cp = single_code_point(text)) {
    // Control characters are refused before the mapping below, so a literal tab fails although the
    // name "Tab" is accepted.
    if (*cp < 0x20 || *cp == 0x7F || (*cp >= 0x80 && *cp < 0xA0)) return std::nullopt;
    return keysym_of_code_point(fold_letter(*cp));
  }
  for (const auto& key : kNamedKeys) {
    if (iequals(text, key.name)) return key.keysym;
  }
  if (text.size() >= 2 && text.size() <= 3 && (text[0] == 'F' || text[0] == 'f')) {
    int number = 0;
    for (char c : text.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // XK_F1 to XK_F35 are consecutive, so F12 is XK_F1 + 11. The leading zero test keeps "F01"
    // from being a second spelling of F1.
    if (text[1] != '0' && number >= 1 && number <= 35) return XK_F1 + static_cast<std::uint32_t>(number - 1);
  }
  return std::nullopt;
}

}  // namespace

varnel::Result<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return varnel::fail("empty accelerator");
  std::string_view modifiers_text;
  std::string_view key_text;
  if (text.back() == '+' && (text.size() == 1 || text[text.size() - 2] == '+')) {
    // The key is "+" itself: "Control++" or "+".
    key_text = text.substr(text.size() - 1);
    // Drops the key and the plus that joins it: "Control++" leaves "Control", and a lone "+"
    // leaves no modifiers.
    modifiers_text = text.size() >= 2 ? text.substr(0, text.size() - 2) : std::string_view{};
    if (text.size() == 2) return varnel::fail("empty modifier in accelerator");
  } else {
    const auto split = text.rfind('+');
    if (split == std::string_view::npos) {
      key_text = text;
    } else {
      // For "Control+" this is empty, and parse_key then refuses it as an unknown key.
      key_text = text.substr(split + 1);
      modifiers_text = text.substr(0, split);
      if (modifiers_text.empty()) return varnel::fail("empty modifier in accelerator");
    }
  }

  Accelerator result;
  while (!modifiers_text.empty()) {
    const auto plus = modifiers_text.find('+');
    const auto name = modifiers_text.substr(0, plus);
    const auto* found = std::find_if(kModifierNames.begin(), kModifierNames.end(),
                                     [&](const ModifierName& m) { return iequals(name, m.name); });
    if (found == kModifierNames.end()) return varnel::fail("unknown modifier: " + std::string(name));
    // A repeated modifier only sets the same bit again, so "Ctrl+Control+X" equals "Control+X".
    result.modifiers |= static_cast<std::uint8_t>(found->modifier);
    if (plus == std::string_view::npos) break;
    modifiers_text.remove_prefix(plus + 1);
    // A plus was consumed with no name after it, as in "Control++X". Without this test the loop
    // would just end and the text would be accepted.
    if (modifiers_text.empty()) return varnel::fail("empty modifier in accelerator");
  }

  const auto keysym = parse_key(key_text);
  if (!keysym) return varnel::fail("unknown key: " + std::string(key_text));
  result.keysym = *keysym;
  return result;
}

std::string key_name(std::uint32_t keysym) {
  // The table comes before the character ranges, so 0x20 is written as "Space" and the plus key as
  // "Plus", which gives "Control+Plus" instead of a doubled plus sign.
  for (const auto& key : kNamedKeys) {
    if (key.keysym == keysym) return std::string(key.name);
  }
  if (keysym >= XK_F1 && keysym <= XK_F35) return "F" + std::to_string(keysym - XK_F1 + 1);
  std::string out;
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
    // Parsed letters are held in lower case, so 0x61 is shown as "A", and parse_key folds that
    // back to 0x61.
    append_utf8(out, upper_letter(static_cast<char32_t>(keysym)));
    return out;
  }
  if (keysym >= 0x01000000u && keysym <= 0x0110FFFFu) {
    append_utf8(out, static_cast<char32_t>(keysym - 0x01000000u));
    return out;
  }
  // The last resort for a keysym with neither name nor character. The longest text is "0x", eight
  // digits and the terminator, 11 bytes. parse_key does not read this form back.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", keysym);
  return buffer;
}

std::string canonical_accelerator(const Accelerator& accelerator) {
  std::string out;
  for (const auto& [modifier, name] : kModifierOrder) {
    if (accelerator.has(modifier)) {
      out += name;
      out += '+';
    }
  }
  out += key_name(accelerator.keysym);
  return out;
}

}  // namespace desktop
