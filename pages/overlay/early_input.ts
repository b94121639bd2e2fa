// Input that comes before the overlay's controller listens: the window may show the dimmed frozen screen before
// the page has booted, and a user who sees it may press Escape or start a drag at once. It is kept and handed on
// once the controller listens.

/** The most events kept; a key held down repeats, and a page that never boots must not gather them forever. */
export const MOST_EARLY_EVENTS = 64;

const KEY_TYPES = ["keydown", "keyup"] as const;
const MOUSE_TYPES = ["mousedown", "mousemove", "mouseup"] as const;

/** A kept event anew, for the listeners there are by then. */
function copyOf(event: Event): Event {
  return event instanceof KeyboardEvent
    ? new KeyboardEvent(event.type, event)
    : new MouseEvent(event.type, event as MouseEvent);
}

/**
 * Keeps the key presses and releases and the mouse presses, moves and releases that reach `win` from now on (a
 * run of moves as its last one). The answer ends the keeping: with `replay`, it dispatches the kept events anew,
 * in order, each where it first went (a mouse event whose element left the page goes to `win`), to the listeners
 * there are by then; without, it drops them.
 */
export function holdEarlyInput(win: Window): (replay: boolean) => void {
  const held: Event[] = [];
  const keep = (event: Event): void => {
    const last = held.at(-1);
    if (event.type === "mousemove" && last?.type === "mousemove") held[held.length - 1] = event;
    else if (held.length < MOST_EARLY_EVENTS) held.push(event);
  };
  const types = [...KEY_TYPES, ...MOUSE_TYPES];
  for (const type of types) win.addEventListener(type, keep);
  return (replay) => {
    for (const type of types) win.removeEventListener(type, keep);
    const kept = held.splice(0);
    if (!replay) return;
    for (const event of kept) {
      const target = event.target;
      const there = target instanceof Node && target.isConnected ? target : win;
      there.dispatchEvent(copyOf(event));
    }
  };
}
