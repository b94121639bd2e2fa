// A lone modifier (Alt, Shift) acts when it is let go without any other key between its press and its release:
// the same modifier held for a chord (a global hotkey such as Alt+Shift+X, whose last key the page never sees)
// must not also switch the magnifier. DOM-free.

const MODIFIERS = new Set(["Alt", "Shift", "Control", "Meta", "AltGraph"]);

export class ModifierTaps {
  private readonly m_held = new Set<string>();
  private m_alone: string | undefined;

  /** A key went down (repeats change nothing). `isHeld` is the event's own modifier state: a modifier it says is
   * up was let go where this page did not see it (during a global hotkey's grab, its release goes to the grab and
   * the page's blur can come before a press still queued for it), so it is no longer part of a chord. */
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

  /** A global hotkey took the keys: the modifiers held now belong to it. */
  interrupt(): void {
    this.m_alone = undefined;
  }

  /** The window lost the focus: the releases of what is held will not arrive here. */
  clear(): void {
    this.m_held.clear();
    this.m_alone = undefined;
  }
}
