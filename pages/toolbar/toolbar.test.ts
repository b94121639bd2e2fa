// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { getStrings } from "../shared/i18n/catalogue";
import { showToast } from "./toast";
import { AnnotationToolbar, type ToolbarHandlers } from "./toolbar";

function handlers(): ToolbarHandlers & { calls: string[] } {
  const calls: string[] = [];
  const rec = (name: string) => (value?: unknown) =>
    calls.push(value === undefined ? name : `${name}:${String(value)}`);
  return {
    calls,
    tool: rec("tool"),
    color: rec("color"),
    width: rec("width"),
    opacity: rec("opacity"),
    undo: rec("undo"),
    redo: rec("redo"),
    clear: rec("clear"),
    action: rec("action"),
    commitText: rec("commit"),
  };
}

afterEach(() => {
  document.body.replaceChildren();
});

function sizeToolbar(bar: AnnotationToolbar, width: number, height: number): void {
  bar.root.getBoundingClientRect = () =>
    ({
      left: Number.parseFloat(bar.root.style.left || "0"),
      top: Number.parseFloat(bar.root.style.top || "0"),
      width,
      height,
    }) as DOMRect;
}

describe("toolbar", () => {
  it("lays out the tools, More, style inputs and actions in order, titled in the user's language", () => {
    const bar = new AnnotationToolbar(getStrings("de").toolbar, handlers(), { actions: ["qr", "copy"] });
    const tools = [...bar.root.querySelectorAll<HTMLButtonElement>(":scope > button[data-tool]")].map(
      (b) => b.dataset.tool,
    );
    expect(tools).toEqual(["select", "rect", "ellipse", "arrow", "pen", "marker", "mosaic", "text"]);
    const more = [...bar.root.querySelectorAll<HTMLButtonElement>(".toolbar-more button")].map((b) => b.dataset.tool);
    expect(more).toEqual(["line", "polyline", "blur", "eraser"]);
    const actions = [...bar.root.querySelectorAll<HTMLButtonElement>("button[data-action]")].map(
      (b) => b.dataset.action,
    );
    expect(actions).toEqual(["more", "undo", "redo", "clear", "qr", "copy"]);
    expect(bar.root.getAttribute("aria-label")).toBe(getStrings("de").toolbar.rootAria);
    expect(bar.toolButton("rect").title).toBe(getStrings("de").toolbar.toolTitle(getStrings("de").toolbar.tools.rect));
    expect(bar.root.querySelectorAll("button:not([type=button])")).toHaveLength(0);
  });

  it("commits an open text before undo and the actions, not before a tool", () => {
    const h = handlers();
    const bar = new AnnotationToolbar(getStrings("en").toolbar, h);
    bar.toolButton("pen").click();
    bar.actionButton("undo")?.click();
    bar.actionButton("copy")?.click();
    expect(h.calls).toEqual(["tool:pen", "commit", "undo", "commit", "action:copy"]);
  });

  it("reflects the state: active tool, More for its tools, disabled undo, pressed frame", () => {
    const bar = new AnnotationToolbar(getStrings("en").toolbar, handlers());
    bar.update({
      tool: "blur",
      color: "#00ff00",
      width: 7,
      opacity: 0.5,
      canUndo: false,
      canRedo: true,
      frameOn: true,
    });
    expect(bar.toolButton("blur").classList.contains("active")).toBe(true);
    expect(bar.root.querySelector('[data-action="more"]')?.classList.contains("active")).toBe(true);
    expect(bar.actionButton("undo")?.disabled).toBe(true);
    expect(bar.actionButton("redo")?.disabled).toBe(false);
    expect(bar.actionButton("frame")?.getAttribute("aria-pressed")).toBe("true");
    expect((bar.root.querySelector("input[type=number]") as HTMLInputElement).value).toBe("7");
  });

  it("places itself by the selection once, and a drag never leaves the window", () => {
    const bar = new AnnotationToolbar(getStrings("en").toolbar, handlers());
    sizeToolbar(bar, 600, 40);
    bar.show({ x: 1000, y: 20, width: 100, height: 100 });
    expect([bar.root.style.left, bar.root.style.top]).toEqual([`${window.innerWidth - 600 - 8}px`, "8px"]);
    const handle = bar.root.querySelector(".toolbar-drag-handle") as HTMLElement;
    handle.dispatchEvent(new MouseEvent("mousedown", { button: 0, clientX: 10, clientY: 10, bubbles: true }));
    window.dispatchEvent(new MouseEvent("mousemove", { buttons: 1, clientX: 5000, clientY: 5000 }));
    expect([bar.root.style.left, bar.root.style.top]).toEqual([
      `${window.innerWidth - 600}px`,
      `${window.innerHeight - 40}px`,
    ]);
    window.dispatchEvent(new MouseEvent("mousemove", { buttons: 1, clientX: -5000, clientY: -5000 }));
    expect([bar.root.style.left, bar.root.style.top]).toEqual(["0px", "0px"]);
    window.dispatchEvent(new MouseEvent("mouseup"));
    bar.show({ x: 300, y: 300, width: 10, height: 10 });
    expect([bar.root.style.left, bar.root.style.top]).toEqual(["0px", "0px"]);
  });

  it("opens More, and a press outside closes it", () => {
    const bar = new AnnotationToolbar(getStrings("en").toolbar, handlers());
    (bar.root.querySelector('[data-action="more"]') as HTMLButtonElement).click();
    expect(bar.moreOpen).toBe(true);
    document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(bar.moreOpen).toBe(false);
  });
});

describe("toast", () => {
  it("shows native text as text, never markup, and goes after 3 s", () => {
    vi.useFakeTimers();
    const el = showToast('QR code copied: <img src=x onerror="alert(1)">');
    expect(el.querySelector("img")).toBeNull();
    expect(el.textContent).toContain("<img");
    expect(el.getAttribute("role")).toBe("status");
    vi.advanceTimersByTime(3000);
    expect(document.querySelector(".snip-toast")).toBeNull();
    vi.useRealTimers();
  });
});
