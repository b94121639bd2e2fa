#include "desktop/global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include <glib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/accelerator.h"
#include "desktop/shortcut_presses.h"
#include "desktop/shortcut_regrab.h"

namespace desktop {
namespace {

// Xlib reports errors through one process-wide handler; the grab path swaps in its own around a synchronous round
// trip on the main thread, so the flag is only touched there.
bool g_grab_refused = false;

int record_grab_error(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess || error->request_code == X_GrabKey) g_grab_refused = true;
  return 0;
}

// Runs fn with X errors of the connection collected instead of reported; true when none was a refused grab.
template <class Fn>
bool without_grab_errors(Display* display, Fn&& fn) {
  XSync(display, False);
  g_grab_refused = false;
  const auto previous = XSetErrorHandler(record_grab_error);
  fn();
  XSync(display, False);
  XSetErrorHandler(previous);
  const bool ok = !g_grab_refused;
  g_grab_refused = false;
  return ok;
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

class X11GlobalShortcuts;

struct XEventSource {
  GSource base;
  GPollFD poll;
  Display* display;
  X11GlobalShortcuts* owner;
};

constexpr unsigned kModifierBits = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts(Display* display, KeymapFollowed on_keymap)
      : m_display(display), m_on_keymap(std::move(on_keymap)) {
    m_root = DefaultRootWindow(display);
    Bool supported = False;
    // Without detectable auto-repeat a held key would look like a stream of presses.
    XkbSetDetectableAutoRepeat(display, True, &supported);
    read_modifier_map();
    static GSourceFuncs funcs{prepare, check, dispatch_events, nullptr, nullptr, nullptr};
    m_source = g_source_new(&funcs, sizeof(XEventSource));
    auto* source = reinterpret_cast<XEventSource*>(m_source);
    source->display = display;
    source->owner = this;
    source->poll.fd = ConnectionNumber(display);
    source->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    g_source_add_poll(m_source, &source->poll);
    g_source_set_name(m_source, "global-shortcuts");
    g_source_attach(m_source, nullptr);
  }

  ~X11GlobalShortcuts() override {
    unregister_all();
    g_source_destroy(m_source);
    g_source_unref(m_source);
  }

  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  varnel::Result<KeyCombination> resolve(std::string_view accelerator) override {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return varnel::fail(parsed.error());
    const KeyCode keycode = XKeysymToKeycode(m_display.get(), parsed->keysym);
    if (keycode == 0) return varnel::fail("no key for " + std::string(accelerator) + " on this keyboard");
    KeyCombination combination{keycode, 0};
    if (parsed->has(Modifier::Control)) combination.modifiers |= ControlMask;
    if (parsed->has(Modifier::Alt)) combination.modifiers |= m_alt_mask;
    if (parsed->has(Modifier::Shift)) combination.modifiers |= ShiftMask;
    if (parsed->has(Modifier::Super)) combination.modifiers |= m_super_mask;
    // A character that only the shifted level of its key produces ("!" on a US keyboard) needs Shift held.
    const KeySym plain = XkbKeycodeToKeysym(m_display.get(), keycode, 0, 0);
    const KeySym shifted = XkbKeycodeToKeysym(m_display.get(), keycode, 0, 1);
    if (plain != parsed->keysym && shifted == parsed->keysym) combination.modifiers |= ShiftMask;
    return combination;
  }

  varnel::Result<void> register_shortcut(std::string_view accelerator, std::function<void()> on_press) override {
    auto combination = resolve(accelerator);
    if (!combination) return varnel::fail(combination.error());
    for (const auto& entry : m_entries) {
      if (entry.combination == *combination) {
        return varnel::fail("the key combination of " + std::string(accelerator) + " is already registered");
      }
    }
    if (!grab(grabs_of(*combination, m_lock_combinations))) {
      return varnel::fail(std::string(accelerator) + " is held by another program");
    }
    m_entries.push_back(Entry{std::string(accelerator), *combination, std::move(on_press)});
    m_presses.add(*combination);
    return varnel::ok();
  }

  void unregister_all() override {
    for (const auto& entry : m_entries) ungrab(grabs_of(entry.combination, m_lock_combinations));
    m_entries.clear();
    m_presses.clear();
  }

 private:
  struct Entry {
    std::string accelerator;                    // resolved again when the keymap changes
    std::optional<KeyCombination> combination;  // none while the keymap has no key for it or another program holds it
    std::function<void()> on_press;
  };

  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return XPending(reinterpret_cast<XEventSource*>(source)->display) > 0;
  }

  static gboolean check(GSource* source) {
    auto* self = reinterpret_cast<XEventSource*>(source);
    if ((self->poll.revents & G_IO_IN) == 0) return FALSE;
    return XPending(self->display) > 0;
  }

  static gboolean dispatch_events(GSource* source, GSourceFunc, gpointer) {
    auto* self = reinterpret_cast<XEventSource*>(source);
    self->owner->drain();
    return G_SOURCE_CONTINUE;
  }

  void drain() {
    while (XPending(m_display.get()) > 0) {
      XEvent event;
      XNextEvent(m_display.get(), &event);
      if (event.type == MappingNotify) {
        follow_keymap(event.xmapping);
        continue;
      }
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      const auto index =
          m_presses.on_key(event.xkey.keycode, event.xkey.state & kModifierBits & ~m_lock_bits, event.type == KeyPress);
      if (!index) continue;
      // Copied out first: a handler may replace the registrations.
      const std::function<void()> run = m_entries[*index].on_press;
      if (run) run();
    }
  }

  // Another keyboard, layout or xmodmap can move a key symbol to another key code, and the lock modifiers to other
  // bits: every registration is resolved again and its grabs follow, the new ones made before the old ones go.
  void follow_keymap(XMappingEvent& event) {
    XRefreshKeyboardMapping(&event);
    if (event.request != MappingKeyboard && event.request != MappingModifier) return;
    const auto locks_before = m_lock_combinations;
    read_modifier_map();
    std::vector<std::optional<KeyCombination>> before;
    std::vector<std::optional<KeyCombination>> after;
    std::vector<std::string> why_none(m_entries.size());
    std::vector<bool> refused(m_entries.size(), false);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      before.push_back(m_entries[i].combination);
      auto resolved = resolve(m_entries[i].accelerator);
      if (!resolved) why_none[i] = resolved.error();
      after.push_back(resolved ? std::optional(*resolved) : std::nullopt);
    }
    const RegrabPlan plan = plan_regrab(before, locks_before, after, m_lock_combinations);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (plan.taken[i]) {
        why_none[i] = "the key combination of " + m_entries[i].accelerator + " is already registered";
        after[i] = std::nullopt;
        refused[i] = true;
        continue;
      }
      if (plan.grab[i].empty() || grab(plan.grab[i])) continue;
      why_none[i] = m_entries[i].accelerator + " is held by another program";
      refused[i] = true;
    }
    // What a refused one still holds from the old keymap goes too, with a part of its grabs it would half work;
    // not what another registration keeps.
    ungrab(release_refused(after, refused, m_lock_combinations));
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (refused[i]) after[i] = std::nullopt;
    }
    ungrab(plan.release);
    std::vector<std::pair<std::string, varnel::Result<KeyCombination>>> moved;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (after[i] == before[i] && !refused[i]) continue;
      m_entries[i].combination = after[i];
      m_presses.replace(i, after[i]);
      if (after[i]) {
        moved.emplace_back(m_entries[i].accelerator, *after[i]);
      } else {
        moved.emplace_back(m_entries[i].accelerator, varnel::fail(why_none[i]));
      }
    }
    // Told last, from copies: the listener may register shortcuts again.
    if (m_on_keymap) {
      const KeymapFollowed listener = m_on_keymap;
      for (const auto& [accelerator, outcome] : moved) listener(accelerator, outcome);
    }
  }

  // Makes the grabs; when the server refuses one (another program holds it), lets them all go again and is false.
  bool grab(const std::vector<KeyCombination>& grabs) {
    const bool grabbed = without_grab_errors(m_display.get(), [&] {
      for (const auto& one : grabs) {
        XGrabKey(m_display.get(), static_cast<int>(one.keycode), one.modifiers, m_root, False, GrabModeAsync,
                 GrabModeAsync);
      }
    });
    if (!grabbed) ungrab(grabs);
    return grabbed;
  }

  void ungrab(const std::vector<KeyCombination>& grabs) {
    without_grab_errors(m_display.get(), [&] {
      for (const auto& one : grabs) XUngrabKey(m_display.get(), static_cast<int>(one.keycode), one.modifiers, m_root);
    });
  }

  unsigned mask_of(XModifierKeymap* map, KeySym keysym) const {
    const KeyCode keycode = XKeysymToKeycode(m_display.get(), keysym);
    if (keycode == 0) return 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        if (map->modifiermap[modifier * map->max_keypermod + i] == keycode) return 1u << modifier;
      }
    }
    return 0;
  }

  void read_modifier_map() {
    XModifierKeymap* map = XGetModifierMapping(m_display.get());
    unsigned num_lock = Mod2Mask;
    unsigned scroll_lock = 0;
    if (map != nullptr) {
      if (auto mask = mask_of(map, XK_Alt_L)) m_alt_mask = mask;
      if (auto mask = mask_of(map, XK_Super_L)) m_super_mask = mask;
      if (auto mask = mask_of(map, XK_Num_Lock)) num_lock = mask;
      scroll_lock = mask_of(map, XK_Scroll_Lock);
      XFreeModifiermap(map);
    }
    std::vector<unsigned> locks{LockMask};
    for (unsigned mask : {num_lock, scroll_lock}) {
      if (mask != 0 && mask != LockMask && mask != m_alt_mask && mask != m_super_mask && mask != ShiftMask &&
          mask != ControlMask && std::find(locks.begin(), locks.end(), mask) == locks.end()) {
        locks.push_back(mask);
      }
    }
    m_lock_bits = 0;
    for (unsigned mask : locks) m_lock_bits |= mask;
    // Every combination of the lock modifiers, so a hotkey works with Caps Lock or Num Lock on.
    m_lock_combinations.clear();
    for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
      unsigned combined = 0;
      for (std::size_t i = 0; i < locks.size(); ++i) {
        if (subset & (1u << i)) combined |= locks[i];
      }
      m_lock_combinations.push_back(combined);
    }
  }

  std::unique_ptr<Display, DisplayCloser> m_display;
  KeymapFollowed m_on_keymap;
  Window m_root = 0;
  GSource* m_source = nullptr;
  unsigned m_alt_mask = Mod1Mask;
  unsigned m_super_mask = Mod4Mask;
  unsigned m_lock_bits = 0;
  std::vector<unsigned> m_lock_combinations;
  std::vector<Entry> m_entries;
  ShortcutPresses m_presses;  // in the order of m_entries
};

}  // namespace

varnel::Result<std::unique_ptr<GlobalShortcuts>> open_x11_global_shortcuts(const char* display_name,
                                                                           KeymapFollowed on_keymap) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return varnel::fail("cannot open the X display for global shortcuts");
  return std::unique_ptr<GlobalShortcuts>(std::make_unique<X11GlobalShortcuts>(display, std::move(on_keymap)));
}

}  // namespace desktop
