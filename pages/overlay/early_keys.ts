// Keys typed before the overlay's controller listens: the window may show the dimmed frozen screen before the
// page has booted, and a user who sees it may press Escape at once. They are kept and handed on once it listens.

/** The most keys kept; a key held down repeats, and a page that never boots must not gather them forever. */
export const MOST_EARLY_KEYS = 64;

/**
 * Keeps the key presses and releases that reach `win` from now on. The answer ends the keeping: with `replay`,
 * it dispatches the kept keys anew, in order, to the listeners `win` has by then; without, it drops them.
 */
export function holdEarlyKeys(win: Window): (replay: boolean) => void {
  const held: KeyboardEvent[] = [];
  const keep = (event: KeyboardEvent): void => {
    if (held.length < MOST_EARLY_KEYS) held.push(event);
  };
  win.addEventListener("keydown", keep);
  win.addEventListener("keyup", keep);
  return (replay) => {
    win.removeEventListener("keydown", keep);
    win.removeEventListener("keyup", keep);
    const kept = held.splice(0);
    if (!replay) return;
    for (const event of kept) win.dispatchEvent(new KeyboardEvent(event.type, event));
  };
}
