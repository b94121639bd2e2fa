// The floating annotation toolbar: tool buttons, the More panel, colour, width and opacity, undo/redo/clear
// and the output actions. It knows nothing of the page that hosts it; everything goes through the handlers.
import type { Strings } from "../shared/i18n/catalogue";
import { icon } from "./icons";
import "./toolbar.css";
import { clampToView, dragPosition, initialPlacement, morePanelBelow, type Position } from "./placement";
import { DEFAULT_STYLE, MAIN_TOOLS, MAX_WIDTH, MIN_WIDTH, MORE_TOOLS, type Tool } from "../annotation/shapes";
import type { Point } from "../shared/geometry";

export type ToolbarTexts = Strings["toolbar"];

export type ToolbarAction = "scroll" | "qr" | "ocr" | "pin" | "frame" | "copy" | "save" | "print";

/** The overlay's action buttons, in toolbar order. */
export const OVERLAY_ACTIONS: readonly ToolbarAction[] = [
  "scroll",
  "qr",
  "ocr",
  "pin",
  "frame",
  "copy",
  "save",
  "print",
];

/** Buttons that commit an open text editor before they act. */
const COMMITTING = new Set<string>(["undo", "redo", "clear", "scroll", "qr", "ocr", "pin", "copy", "save", "print"]);

export interface ToolbarHandlers {
  tool(tool: Tool): void;
  color(value: string): void;
  width(value: string): void;
  opacity(value: string): void;
  undo(): void;
  redo(): void;
  clear(): void;
  action(action: ToolbarAction): void;
  /** Commits an open text editor; called before undo, redo, clear and the output actions. */
  commitText(): void;
}

export interface ToolbarState {
  tool: Tool;
  color: string;
  width: number;
  opacity: number;
  canUndo: boolean;
  canRedo: boolean;
  frameOn: boolean;
}

export interface ToolbarOptions {
  id?: string;
  actions?: readonly ToolbarAction[];
  /** Hears where the toolbar's controls are after it was placed or dragged (diagnostics). */
  onPlaced?: (layout: ToolbarLayout) => void;
}

/** Centres of the toolbar's controls in CSS pixels of the window, by tool or action name. */
export type ToolbarLayout = Record<string, Point>;

export interface ClientRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

function actionTitle(texts: ToolbarTexts, action: ToolbarAction): string {
  switch (action) {
    case "scroll":
      return texts.scrollTitle;
    case "qr":
      return texts.qrTitle;
    case "ocr":
      return texts.ocrTitle;
    case "pin":
      return texts.pinTitle;
    case "frame":
      return texts.frameTitle;
    case "copy":
      return texts.copyTitle;
    case "save":
      return texts.saveTitle;
    case "print":
      return texts.printTitle;
  }
}

export class AnnotationToolbar {
  readonly root: HTMLElement;
  private readonly m_doc: Document;
  private readonly m_win: Window;
  private readonly m_toolButtons = new Map<Tool, HTMLButtonElement>();
  private readonly m_actionButtons = new Map<string, HTMLButtonElement>();
  private readonly m_moreButton: HTMLButtonElement;
  private readonly m_morePanel: HTMLElement;
  private readonly m_color: HTMLInputElement;
  private readonly m_width: HTMLInputElement;
  private readonly m_opacity: HTMLInputElement;
  private m_position: Position | undefined;
  private m_shownSize: { width: number; height: number } | undefined;
  private m_drag: { start: Position; pointer: Position } | undefined;
  private readonly m_cleanups: (() => void)[] = [];
  private readonly m_onPlaced: ((layout: ToolbarLayout) => void) | undefined;

  constructor(
    private readonly m_texts: ToolbarTexts,
    private readonly m_handlers: ToolbarHandlers,
    options: ToolbarOptions = {},
    doc: Document = document,
  ) {
    this.m_doc = doc;
    this.m_win = doc.defaultView ?? window;
    this.m_onPlaced = options.onPlaced;
    const root = doc.createElement("div");
    root.id = options.id ?? "annotation-toolbar";
    root.className = "annotation-toolbar";
    root.setAttribute("role", "toolbar");
    root.setAttribute("aria-label", m_texts.rootAria);
    root.hidden = true;
    this.root = root;

    const handle = doc.createElement("div");
    handle.className = "toolbar-drag-handle";
    handle.textContent = "⋮⋮";
    handle.title = m_texts.drag;
    handle.setAttribute("aria-label", m_texts.drag);
    handle.addEventListener("mousedown", (event) => this.startDrag(event));
    root.appendChild(handle);

    for (const tool of MAIN_TOOLS) root.appendChild(this.toolButton(tool));

    const moreWrap = doc.createElement("div");
    moreWrap.className = "toolbar-more-wrap";
    this.m_moreButton = this.button("more", m_texts.more, "more");
    this.m_moreButton.dataset.action = "more";
    this.m_moreButton.setAttribute("aria-haspopup", "true");
    this.m_moreButton.setAttribute("aria-expanded", "false");
    this.m_moreButton.addEventListener("click", () => this.toggleMore());
    this.m_morePanel = doc.createElement("div");
    this.m_morePanel.className = "toolbar-more";
    this.m_morePanel.setAttribute("role", "menu");
    for (const tool of MORE_TOOLS) {
      const item = this.toolButton(tool);
      item.className = "toolbar-more-item";
      const label = doc.createElement("span");
      label.textContent = m_texts.tools[tool];
      item.appendChild(label);
      item.addEventListener("click", () => this.closeMore());
      this.m_morePanel.appendChild(item);
    }
    moreWrap.append(this.m_moreButton, this.m_morePanel);
    root.appendChild(moreWrap);
    root.appendChild(this.divider());

    const colorLabel = this.label(m_texts.color);
    this.m_color = doc.createElement("input");
    this.m_color.type = "color";
    this.m_color.value = DEFAULT_STYLE.color;
    this.m_color.setAttribute("aria-label", m_texts.color);
    this.m_color.title = m_texts.color;
    this.m_color.addEventListener("input", () => m_handlers.color(this.m_color.value));
    colorLabel.appendChild(this.m_color);
    root.appendChild(colorLabel);

    const widthLabel = this.label(m_texts.width);
    widthLabel.appendChild(icon(doc, "width"));
    this.m_width = doc.createElement("input");
    this.m_width.type = "number";
    this.m_width.className = "toolbar-number";
    this.m_width.min = String(MIN_WIDTH);
    this.m_width.max = String(MAX_WIDTH);
    this.m_width.step = "1";
    this.m_width.value = String(DEFAULT_STYLE.width);
    this.m_width.setAttribute("aria-label", m_texts.width);
    this.m_width.title = m_texts.width;
    this.m_width.addEventListener("change", () => m_handlers.width(this.m_width.value));
    widthLabel.appendChild(this.m_width);
    root.appendChild(widthLabel);

    const opacityLabel = this.label(m_texts.opacity);
    opacityLabel.appendChild(icon(doc, "opacity"));
    this.m_opacity = doc.createElement("input");
    this.m_opacity.type = "range";
    this.m_opacity.className = "toolbar-opacity";
    this.m_opacity.min = "0.1";
    this.m_opacity.max = "1";
    this.m_opacity.step = "0.05";
    this.m_opacity.value = String(DEFAULT_STYLE.opacity);
    this.m_opacity.setAttribute("aria-label", m_texts.opacity);
    this.m_opacity.title = m_texts.opacity;
    this.m_opacity.addEventListener("input", () => m_handlers.opacity(this.m_opacity.value));
    opacityLabel.appendChild(this.m_opacity);
    root.appendChild(opacityLabel);

    for (const [name, title] of [
      ["undo", m_texts.undo],
      ["redo", m_texts.redo],
      ["clear", m_texts.clearTitle],
    ] as const) {
      const b = this.button(name, title, name);
      b.dataset.action = name;
      b.addEventListener("click", () => {
        m_handlers.commitText();
        m_handlers[name]();
      });
      this.m_actionButtons.set(name, b);
      root.appendChild(b);
    }

    const actions = options.actions ?? OVERLAY_ACTIONS;
    if (actions.length > 0) root.appendChild(this.divider());
    for (const action of actions) {
      const b = this.button(action, actionTitle(m_texts, action), action);
      b.dataset.action = action;
      if (action === "frame") b.setAttribute("aria-pressed", "false");
      if (action === "copy") {
        b.classList.add("primary");
        const text = doc.createElement("span");
        text.textContent = m_texts.copyLabel;
        b.appendChild(text);
      }
      b.addEventListener("click", () => {
        if (COMMITTING.has(action)) m_handlers.commitText();
        m_handlers.action(action);
      });
      this.m_actionButtons.set(action, b);
      root.appendChild(b);
    }

    // Presses inside the toolbar are not presses on the page underneath.
    root.addEventListener("mousedown", (event) => event.stopPropagation());
    root.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      event.stopPropagation();
    });
    root.addEventListener("dblclick", (event) => event.stopPropagation());
    // Keys typed into the toolbar's own fields stay there; Tab and Escape still reach the page.
    root.addEventListener("keydown", (event) => {
      const target = event.target as HTMLElement | null;
      if (target instanceof HTMLInputElement && target.type === "number" && event.key !== "Escape")
        event.stopPropagation();
    });

    const onDocDown = (event: MouseEvent): void => {
      const target = event.target as Node | null;
      if (target !== null && (this.m_morePanel.contains(target) || this.m_moreButton.contains(target))) return;
      this.closeMore();
    };
    const onMove = (event: MouseEvent): void => this.moveDrag(event);
    const onUp = (): void => {
      if (this.m_drag === undefined) return;
      this.m_drag = undefined;
      this.reportLayout();
    };
    const onResize = (): void => this.keepInView();
    doc.addEventListener("mousedown", onDocDown, true);
    this.m_win.addEventListener("mousemove", onMove, true);
    this.m_win.addEventListener("mouseup", onUp, true);
    this.m_win.addEventListener("resize", onResize);
    this.m_cleanups.push(
      () => doc.removeEventListener("mousedown", onDocDown, true),
      () => this.m_win.removeEventListener("mousemove", onMove, true),
      () => this.m_win.removeEventListener("mouseup", onUp, true),
      () => this.m_win.removeEventListener("resize", onResize),
    );
    (doc.body ?? doc.documentElement).appendChild(root);
  }

  get visible(): boolean {
    return !this.root.hidden;
  }

  get dragging(): boolean {
    return this.m_drag !== undefined;
  }

  /** Shows the toolbar; the first show places it by the selection (CSS pixels), later shows keep its place. */
  show(selection: ClientRect): void {
    this.root.hidden = false;
    this.m_shownSize = undefined;
    if (this.m_position === undefined) {
      this.m_position = initialPlacement(selection, this.size(), this.view());
      this.apply();
      this.reportLayout();
    } else {
      this.keepInView();
    }
  }

  /** Where the toolbar shows, in CSS pixels of the window; null while hidden. */
  box(): ClientRect | null {
    if (this.root.hidden || this.m_position === undefined) return null;
    // Measured once per show: the stage asks on every repaint, which must not force a layout.
    const size = (this.m_shownSize ??= this.size());
    return { x: this.m_position.left, y: this.m_position.top, width: size.width, height: size.height };
  }

  hide(): void {
    this.root.hidden = true;
    this.closeMore();
    this.m_drag = undefined;
  }

  update(state: ToolbarState): void {
    for (const [tool, b] of this.m_toolButtons) {
      const on = tool === state.tool;
      b.classList.toggle("active", on);
      b.setAttribute("aria-pressed", String(on));
    }
    this.m_moreButton.classList.toggle("active", (MORE_TOOLS as readonly string[]).includes(state.tool));
    if (this.m_color.value.toLowerCase() !== state.color.toLowerCase()) this.m_color.value = state.color;
    if (this.m_doc.activeElement !== this.m_width) this.m_width.value = String(state.width);
    if (Number(this.m_opacity.value) !== state.opacity) this.m_opacity.value = String(state.opacity);
    const undo = this.m_actionButtons.get("undo");
    const redo = this.m_actionButtons.get("redo");
    if (undo !== undefined) undo.disabled = !state.canUndo;
    if (redo !== undefined) redo.disabled = !state.canRedo;
    const frame = this.m_actionButtons.get("frame");
    if (frame !== undefined) {
      frame.classList.toggle("active", state.frameOn);
      frame.setAttribute("aria-pressed", String(state.frameOn));
    }
  }

  setWidth(value: number): void {
    this.m_width.value = String(value);
  }

  /** The button of an action or of undo/redo/clear, for tests and focus handling. */
  actionButton(name: string): HTMLButtonElement | undefined {
    return this.m_actionButtons.get(name);
  }

  toolButton(tool: Tool): HTMLButtonElement {
    const existing = this.m_toolButtons.get(tool);
    if (existing !== undefined) return existing;
    const title = this.m_texts.toolTitle(this.m_texts.tools[tool]);
    const b = this.button(tool, title, tool);
    b.dataset.tool = tool;
    b.setAttribute("aria-pressed", "false");
    b.addEventListener("click", () => this.m_handlers.tool(tool));
    this.m_toolButtons.set(tool, b);
    return b;
  }

  get moreOpen(): boolean {
    return this.m_morePanel.classList.contains("is-open");
  }

  toggleMore(): void {
    if (this.moreOpen) {
      this.closeMore();
      return;
    }
    this.m_morePanel.classList.add("is-open");
    this.m_morePanel.classList.toggle("below", morePanelBelow(this.m_moreButton.getBoundingClientRect().top));
    this.m_moreButton.setAttribute("aria-expanded", "true");
    this.reportLayout();
  }

  closeMore(): void {
    this.m_morePanel.classList.remove("is-open", "below");
    this.m_moreButton.setAttribute("aria-expanded", "false");
  }

  destroy(): void {
    for (const cleanup of this.m_cleanups) cleanup();
    this.root.remove();
  }

  private startDrag(event: MouseEvent): void {
    if (event.button !== 0) return;
    event.preventDefault();
    const box = this.root.getBoundingClientRect();
    this.m_drag = { start: { left: box.left, top: box.top }, pointer: { left: event.clientX, top: event.clientY } };
  }

  private moveDrag(event: MouseEvent): void {
    const drag = this.m_drag;
    if (drag === undefined) return;
    if ((event.buttons & 1) === 0) {
      this.m_drag = undefined;
      return;
    }
    event.stopPropagation();
    this.m_position = dragPosition(
      drag.start,
      drag.pointer,
      { left: event.clientX, top: event.clientY },
      this.size(),
      this.view(),
    );
    this.apply();
  }

  /** Where every control is now; tests click them by name. */
  layout(): ToolbarLayout {
    const out: ToolbarLayout = {};
    const controls = this.root.querySelectorAll<HTMLElement>("[data-tool], [data-action], input, .toolbar-drag-handle");
    controls.forEach((el) => {
      const name = el.dataset.tool ?? el.dataset.action ?? (el instanceof HTMLInputElement ? el.type : "drag");
      const box = el.getBoundingClientRect();
      out[name] = { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
    });
    return out;
  }

  private reportLayout(): void {
    if (this.m_onPlaced !== undefined) this.m_onPlaced(this.layout());
  }

  private keepInView(): void {
    if (this.m_position === undefined || this.root.hidden) return;
    this.m_position = clampToView(this.m_position, this.size(), this.view());
    this.apply();
  }

  private apply(): void {
    if (this.m_position === undefined) return;
    this.root.style.left = `${Math.round(this.m_position.left)}px`;
    this.root.style.top = `${Math.round(this.m_position.top)}px`;
  }

  private size(): { width: number; height: number } {
    const box = this.root.getBoundingClientRect();
    return { width: box.width, height: box.height };
  }

  private view(): { width: number; height: number } {
    return { width: this.m_win.innerWidth, height: this.m_win.innerHeight };
  }

  private button(iconName: string, title: string, _key: string): HTMLButtonElement {
    const b = this.m_doc.createElement("button");
    b.type = "button";
    b.title = title;
    b.setAttribute("aria-label", title);
    b.appendChild(icon(this.m_doc, iconName));
    return b;
  }

  private label(title: string): HTMLLabelElement {
    const l = this.m_doc.createElement("label");
    l.title = title;
    return l;
  }

  private divider(): HTMLElement {
    const d = this.m_doc.createElement("div");
    d.className = "toolbar-divider";
    return d;
  }
}
