// The annotation text editor the overlay and the pins open at a press: a text area over the page, focused, that
// hands its text back on commit. What its keys do and how it looks is each page's (text_editor_rules.ts).
import type { Point } from "../shared/geometry";
import { editorKey, editorStyle, type EditorPlacement, type TextEditorBehaviour } from "./text_editor_rules";

export const TEXT_EDITOR_CLASS = "annotation-text-editor";

export interface TextEditorOptions {
  /** The press point in the page's own coordinates; the editor only carries it to the commit. */
  anchor: Point;
  placement: EditorPlacement;
  color: string;
  /** The text's size in CSS pixels. */
  fontSize: number;
  /** Inline style the page adds to the shared class's. */
  look: Readonly<Record<string, string>>;
  behaviour: TextEditorBehaviour;
  placeholder: string;
  label: string;
  /** A commit key, a right click or a lost focus, as the behaviour has them. */
  commit(): void;
  /** Escape, where the behaviour lets it drop the editor. */
  drop(): void;
}

/** Page thread only. */
export class TextEditor {
  readonly element: HTMLTextAreaElement;
  readonly anchor: Point;
  private m_removed = false;

  constructor(options: TextEditorOptions, doc: Document = document) {
    const { behaviour } = options;
    this.anchor = options.anchor;
    const el = doc.createElement("textarea");
    el.className = TEXT_EDITOR_CLASS;
    el.placeholder = options.placeholder;
    el.setAttribute("aria-label", options.label);
    if (behaviour.typedLines) {
      el.spellcheck = false;
      el.wrap = "off";
      el.rows = 1;
    }
    Object.assign(el.style, editorStyle(options.placement, options.color, options.fontSize, options.look));
    const fit = (): void => {
      // Grow with the lines typed, so every line stays visible and the committed height covers them.
      el.style.height = "auto";
      el.style.height = `${el.scrollHeight + 2}px`;
    };
    if (behaviour.typedLines) el.addEventListener("input", fit);
    el.addEventListener("keydown", (event) => {
      event.stopPropagation();
      const action = editorKey({ key: event.key, ctrl: event.ctrlKey, shift: event.shiftKey }, behaviour);
      if (action === "type") return;
      event.preventDefault();
      if (action === "commit") options.commit();
      else options.drop();
    });
    if (behaviour.keepsEvents) {
      el.addEventListener("keyup", (event) => event.stopPropagation());
      el.addEventListener("mousedown", (event) => event.stopPropagation());
    }
    if (behaviour.rightClickCommits) {
      el.addEventListener("contextmenu", (event) => {
        event.preventDefault();
        event.stopPropagation();
        options.commit();
      });
    }
    const win = doc.defaultView ?? window;
    if (behaviour.blurCommits) {
      el.addEventListener("blur", () => {
        win.setTimeout(() => {
          if (!this.m_removed) options.commit();
        }, 0);
      });
    }
    (doc.body ?? doc.documentElement).appendChild(el);
    if (behaviour.typedLines) fit();
    this.element = el;
    el.focus();
    // The press that opened the editor would move the focus back to the page once its handlers are done.
    win.setTimeout(() => {
      if (!this.m_removed) el.focus();
    }, 0);
  }

  get text(): string {
    return this.element.value;
  }

  /** The text area's inner size (padding in, border out), in CSS pixels. */
  get clientSize(): { width: number; height: number } {
    return { width: this.element.clientWidth, height: this.element.clientHeight };
  }

  /** The text area's whole size (border and padding in), in CSS pixels. */
  get offsetSize(): { width: number; height: number } {
    return { width: this.element.offsetWidth, height: this.element.offsetHeight };
  }

  remove(): void {
    this.m_removed = true;
    this.element.remove();
  }
}
