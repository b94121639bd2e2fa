// The overlay's text editor: a text area over the stage at the press point. Lines break only where the user
// typed a break (no soft wrapping), and the line height matches the drawn text, so what is typed is what the
// shape shows.
import { TEXT_LINE_HEIGHT, textFontSize, type Style } from "../../annotation/shapes";
import type { Point } from "../../shared/geometry";

export interface TextEditorPlacement {
  /** Press point in CSS pixels of the window. */
  left: number;
  top: number;
  /** Width in CSS pixels. */
  width: number;
  /** Average CSS-to-physical scale. */
  k: number;
}

export interface TextEditorHooks {
  /** Ctrl+Enter, Shift+Enter or a right click on the editor. */
  commit(): void;
  placeholder: string;
  label: string;
}

export class TextEditor {
  readonly element: HTMLTextAreaElement;

  constructor(
    readonly anchor: Point,
    style: Style,
    placement: TextEditorPlacement,
    hooks: TextEditorHooks,
    doc: Document = document,
  ) {
    const el = doc.createElement("textarea");
    el.className = "annotation-text-editor";
    el.placeholder = hooks.placeholder;
    el.setAttribute("aria-label", hooks.label);
    el.spellcheck = false;
    el.wrap = "off";
    el.rows = 1;
    el.style.left = `${placement.left}px`;
    el.style.top = `${placement.top}px`;
    el.style.width = `${Math.max(100, placement.width)}px`;
    el.style.color = style.color;
    el.style.opacity = String(style.opacity);
    el.style.fontSize = `${textFontSize(style.width) / placement.k}px`;
    el.style.lineHeight = String(TEXT_LINE_HEIGHT);
    const fit = (): void => {
      // Grow with the lines typed, so every line stays visible and the committed height covers them.
      el.style.height = "auto";
      el.style.height = `${el.scrollHeight + 2}px`;
    };
    el.addEventListener("input", fit);
    el.addEventListener("keydown", (event) => {
      event.stopPropagation();
      if (event.key === "Enter" && (event.ctrlKey || event.shiftKey)) {
        event.preventDefault();
        hooks.commit();
      }
    });
    el.addEventListener("keyup", (event) => event.stopPropagation());
    el.addEventListener("mousedown", (event) => event.stopPropagation());
    el.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      event.stopPropagation();
      hooks.commit();
    });
    (doc.body ?? doc.documentElement).appendChild(el);
    fit();
    this.element = el;
  }

  get text(): string {
    return this.element.value;
  }

  get focused(): boolean {
    return this.element.ownerDocument.activeElement === this.element;
  }

  focus(): void {
    this.element.focus();
  }

  /** Client size in CSS pixels. */
  get clientSize(): { width: number; height: number } {
    return { width: this.element.clientWidth, height: this.element.clientHeight };
  }

  remove(): void {
    this.element.remove();
  }
}
