// The page's open UI outside the pins (menu, annotation toolbar and its panels, text editor, magnifier panel) as
// integer rectangles in the coordinates pin bounds use: without a compositing manager the host window shows and
// takes the pointer only over its pins and these rectangles, so they are reported whenever the set changes.
import type { Point, Rect } from "../shared/geometry";
import type { Ratio } from "./geometry";

/** A rectangle in page (client) pixels, as getBoundingClientRect gives it. */
export interface ClientBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Page boxes in host coordinates (the host origin plus client pixels over the page-to-host ratio), rounded
 * outward so a fractional edge is never cut off. Empty or non-finite boxes are dropped; order is kept.
 */
export function hostRects(boxes: readonly ClientBox[], host: Point, ratio: Ratio): Rect[] {
  const sx = ratio.rx > 0 ? ratio.rx : 1;
  const sy = ratio.ry > 0 ? ratio.ry : 1;
  const out: Rect[] = [];
  for (const b of boxes) {
    if (![b.left, b.top, b.width, b.height].every(Number.isFinite) || b.width <= 0 || b.height <= 0) continue;
    const left = Math.floor(host.x + b.left / sx);
    const top = Math.floor(host.y + b.top / sy);
    const right = Math.ceil(host.x + (b.left + b.width) / sx);
    const bottom = Math.ceil(host.y + (b.top + b.height) / sy);
    out.push({ x: left, y: top, width: right - left, height: bottom - top });
  }
  return out;
}

export function sameRects(a: readonly Rect[], b: readonly Rect[]): boolean {
  return (
    a.length === b.length &&
    a.every((r, i) => {
      const o = b[i];
      return o !== undefined && r.x === o.x && r.y === o.y && r.width === o.width && r.height === o.height;
    })
  );
}

/**
 * Sends the rectangles only when they differ from the last set sent. A failed send is forgotten, so the next
 * report sends the set again instead of leaving the native side with an old one.
 */
export class UiRectsReporter {
  // What the native side holds: nothing open at first; undefined after a failed send.
  private m_sent: Rect[] | undefined = [];

  constructor(private readonly m_send: (rects: Rect[]) => Promise<unknown>) {}

  report(rects: Rect[]): boolean {
    if (this.m_sent !== undefined && sameRects(rects, this.m_sent)) return false;
    this.m_sent = rects;
    this.m_send(rects).catch(() => {
      if (this.m_sent === rects) this.m_sent = undefined;
    });
    return true;
  }
}

/** The shown boxes of the page's UI elements: hidden or zero-sized ones are left out. DOM side. */
export function visibleBoxes(elements: Iterable<Element>): ClientBox[] {
  const out: ClientBox[] = [];
  for (const el of elements) {
    if (el instanceof HTMLElement && el.hidden) continue;
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) out.push({ left: r.left, top: r.top, width: r.width, height: r.height });
  }
  return out;
}
