// The one context menu of the page (`PinMenu`), built from the menu model with catalogue texts.
import type { Strings } from "../shared/i18n/catalogue";
import { menuPosition, PIN_MENU, type PinCommand } from "./commands";

export class PinMenu {
  readonly root: HTMLElement;
  private m_run: ((command: PinCommand) => void) | undefined;

  constructor(private readonly m_doc: Document) {
    const root = m_doc.createElement("div");
    root.className = "pin-menu";
    root.setAttribute("role", "menu");
    root.hidden = true;
    // A press on the menu never reaches the page (it would start a drag or close the menu).
    root.addEventListener("pointerdown", (e) => e.stopPropagation());
    root.addEventListener("mousedown", (e) => e.stopPropagation());
    root.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      e.stopPropagation();
    });
    this.root = root;
  }

  get isOpen(): boolean {
    return !this.root.hidden;
  }

  open(x: number, y: number, strings: Strings, run: (command: PinCommand) => void): void {
    const doc = this.m_doc;
    this.m_run = run;
    this.root.replaceChildren();
    this.root.setAttribute("aria-label", strings.pinMenu.menuAria);
    for (const entry of PIN_MENU) {
      if (entry.kind === "separator") {
        const sep = doc.createElement("div");
        sep.className = "pin-menu-separator";
        sep.setAttribute("role", "separator");
        this.root.appendChild(sep);
        continue;
      }
      const button = doc.createElement("button");
      button.type = "button";
      button.className = entry.danger ? "pin-menu-item danger" : "pin-menu-item";
      button.setAttribute("role", "menuitem");
      button.dataset.item = entry.text;
      const label = doc.createElement("span");
      label.className = "pin-menu-label";
      label.textContent = strings.pinMenu[entry.text];
      button.appendChild(label);
      if (entry.hint !== "") {
        const kbd = doc.createElement("kbd");
        kbd.textContent = entry.hint;
        button.appendChild(kbd);
      }
      const command = entry.command;
      button.addEventListener("click", (e) => {
        e.stopPropagation();
        const runner = this.m_run;
        this.close();
        runner?.(command);
      });
      this.root.appendChild(button);
    }
    this.root.hidden = false;
    const win = doc.defaultView ?? window;
    const size = { width: this.root.offsetWidth, height: this.root.offsetHeight };
    const place = menuPosition(x, y, size, { width: win.innerWidth, height: win.innerHeight });
    this.root.style.left = `${place.left}px`;
    this.root.style.top = `${place.top}px`;
  }

  /** Centres of the open menu's items in page pixels (diagnostics). */
  layout(): { item: string; x: number; y: number }[] {
    return [...this.root.querySelectorAll<HTMLElement>(".pin-menu-item")].map((el) => {
      const r = el.getBoundingClientRect();
      return { item: el.dataset.item ?? "", x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
  }

  close(): void {
    if (this.root.hidden) return;
    this.root.hidden = true;
    this.m_run = undefined;
  }
}
