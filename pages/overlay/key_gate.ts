// Output keys pressed while a selection drag is under way: they act on the selection the drag leaves, so they wait
// for the release instead of taking the half-dragged rectangle. DOM-free: the controller asks on each key and hands
// the waiting actions back out when the drag ends.
import type { KeyAction } from "./keymap";

/** The actions that hand the selection on (and end the session). */
const OUTPUT_KINDS: ReadonlySet<KeyAction["kind"]> = new Set(["copy", "save", "print"]);

export function isOutputAction(action: KeyAction): boolean {
  return OUTPUT_KINDS.has(action.kind);
}

export class KeyGate {
  private m_waiting: KeyAction[] = [];

  /** True when the action must wait for the drag's release (it was kept); false: carry it out now. */
  hold(action: KeyAction, dragging: boolean): boolean {
    if (!dragging || !isOutputAction(action)) return false;
    // Only the first output counts: the first one ends the session, as it would have without the drag.
    if (this.m_waiting.length === 0) this.m_waiting.push(action);
    return true;
  }

  /** The drag ended (released, or given up): the actions that waited for it, oldest first. */
  release(): KeyAction[] {
    const out = this.m_waiting;
    this.m_waiting = [];
    return out;
  }

  /** An action waits for the current drag. */
  waiting(): boolean {
    return this.m_waiting.length > 0;
  }
}
