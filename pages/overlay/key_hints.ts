// The key-hints panel: the main shortcuts in a corner of the display, in the frozen screen's language.
import type { HintRow } from "../shared/i18n/catalogue";

/** Fills the panel with a title and one row per hint, then shows it. Texts go in as text, never markup. */
export function renderKeyHints(panel: HTMLElement, title: string, rows: readonly HintRow[]): void {
  const doc = panel.ownerDocument;
  panel.replaceChildren();
  const heading = doc.createElement("div");
  heading.className = "hint-title";
  heading.textContent = title;
  panel.append(heading);
  for (const row of rows) {
    const line = doc.createElement("div");
    line.className = "hint-row";
    for (const part of row.keys.split(" ")) {
      const kbd = doc.createElement("kbd");
      kbd.textContent = part;
      line.append(kbd, doc.createTextNode(" "));
    }
    const action = doc.createElement("span");
    action.className = "hint-action";
    action.textContent = row.action;
    line.append(action);
    panel.append(line);
  }
  panel.hidden = false;
}
