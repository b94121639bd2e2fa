// A lone modifier (Alt, Shift) acts when it is let go without any other key between its press and its release:
// the same modifier held for a chord must not also switch the magnifier. For a global hotkey such as Alt+Shift+X,
// whose last key the page never sees, the program puts a stand-in key ("Unidentified") into the page's key events
// where the grab took the keyboard. A blur is no sign of a chord: it reaches the page ahead of key events that came
// before it, and would cut a tap whose release is still on its way. DOM-free.

const MODIFIERS = new Set(["Alt", "Shift", "Control", "Meta", "AltGraph"]);

export class ModifierTaps {
  private readonly m_held = new Set<string>();
  private m_alone: string | undefined;

  /** A key went down (repeats change nothing). `isHeld` is the event's own modifier state: a modifier it says is
   * up was let go where this page did not see it (its release went to a grab or another window), so it is no
   * longer part of a chord. */
  down(key: string, repeat: boolean, isHeld: (modifier: string) => boolean = () => true): void {
    if (repeat) return;
    for (const held of this.m_held) {
      if (held !== key && MODIFIERS.has(held) && !isHeld(held)) this.m_held.delete(held);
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
