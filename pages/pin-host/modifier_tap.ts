// A lone modifier (Alt, Shift) acts when it is let go without any other key between its press and its release:
// the same modifier held for a chord must not also switch the magnifier. For a global hotkey such as Alt+Shift+X,
// whose last key the page never sees, the program puts a stand-in key ("Unidentified") into the page's key events
// where the grab took the keyboard. A blur is no sign of a chord: it reaches the page ahead of key events that came
// before it, and would cut a tap whose release is still on its way. DOM-free.

const MODIFIERS = new Set(["Alt", "Shift", "Control", "Meta", "AltGraph"]);
/** The stand-in key's name: the keys that went down before it and are still held may be let go elsewhere. */
const TAKEN = "Unidentified";

export class ModifierTaps {
  private readonly m_held = new Set<string>();
  private m_alone: string | undefined;

  /** A key went down (repeats change nothing). `isHeld` is the event's own modifier state: a modifier it says is
   * up was let go where this page did not see it (its release went to a grab or another window), so it is no
   * longer part of a chord. */
  down(key: string, repeat: boolean, isHeld: (modifier: string) => boolean = () => true): void {
    if (repeat) return;
    for (const held of this.m_held) {
      // A modifier's own state tells whether it is still down; other keys' releases are lost where the focus went.
      const gone = MODIFIERS.has(held) ? !isHeld(held) : key === TAKEN;
      if (held !== key && gone) this.m_held.delete(held);
    }
    this.m_held.add(key);
    this.m_alone = this.m_held.size === 1 && MODIFIERS.has(key) ? key : undefined;
  }

  /** A key went up: true when that ends a tap of the modifier `key`. */
  up(key: string): boolean {
    const tapped = this.m_alone === key;
    this.m_held.delete(key);
    this.m_alone = undefined;
    return tapped;
  }
}
