// The pin-host page's magnifier (`PinMagnifier`): the canvas over the whole page, the keys that show it, switch
// its colour format and copy a colour, and the pixels it reads from the current pin.
import { drawMagnifier, layoutMagnifier, magnifierBounds } from "../magnifier/magnifier";
import { coordText, type Rgb } from "../magnifier/magnifier_layout";
import {
  copyColor,
  MAGNIFIER_OFF,
  resetMagnifier,
  switchColorFormat,
  toggleMagnifier,
  type MagnifierState,
} from "../magnifier/magnifier_state";
import type { Point } from "../shared/geometry";
import type { Strings } from "../shared/i18n/catalogue";
import { MAGNIFIER_HALF, pinMagnifierSample, type MagnifierSample } from "./geometry";
import { keyHint } from "./host_state";
import { ModifierTaps } from "./modifier_tap";
import type { PinView } from "./pin_view";
import type { ClientBox } from "./ui_rects";

export interface MagnifierHost {
  /** The pin the magnifier reads, when there is one. */
  currentView(): PinView | undefined;
  strings(): Strings;
  /** C copied a colour text of the current pin. */
  colorCopied(view: PinView, text: string): void;
  /** The magnifier was drawn again; `moved` when the box it covers changed. */
  redrawn(moved: boolean): void;
}

/** Page thread only. */
export class PinMagnifier {
  readonly canvas: HTMLCanvasElement;
  private m_state: MagnifierState = MAGNIFIER_OFF;
  private readonly m_taps = new ModifierTaps();
  private m_point: Point = { x: -1, y: -1 };
  private m_lastClient: Point = { x: -1, y: -1 };
  private m_box: ClientBox | undefined;
  private readonly m_doc: Document;

  constructor(
    private readonly m_root: HTMLElement,
    private readonly m_host: MagnifierHost,
  ) {
    this.m_doc = m_root.ownerDocument;
    this.canvas = this.m_doc.createElement("canvas");
    this.canvas.className = "magnifier-overlay";
  }

  get state(): MagnifierState {
    return this.m_state;
  }

  /** The box it covers in the page; undefined while it shows nothing. */
  get box(): ClientBox | undefined {
    return this.m_box;
  }

  /** The pointer at `client` over the current pin, at `imagePoint` in its image's pixels. */
  track(imagePoint: Point, client: Point): void {
    this.m_point = imagePoint;
    this.m_lastClient = client;
    if (this.m_state.on) this.redraw();
  }

  /** Moves the point it reads without drawing (a press, before the pointer moves). */
  place(imagePoint: Point, client: Point): void {
    this.m_point = imagePoint;
    this.m_lastClient = client;
  }

  /** The current pin shows another image: the magnifier goes off. */
  reset(): void {
    this.m_state = resetMagnifier(this.m_state);
    this.redraw();
  }

  keyDown(e: KeyboardEvent): void {
    this.m_taps.down(e.key, e.repeat, (modifier) => e.getModifierState(modifier));
    const view = this.m_host.currentView();
    if (view === undefined || e.defaultPrevented) return;
    if (e.key === "Alt" || (e.key === "Shift" && this.m_state.on)) {
      // Acts on the release of a lone tap (keyUp): held for a chord it does nothing.
      e.preventDefault();
      return;
    }
    if (!this.m_state.on) return;
    if ((e.key === "c" || e.key === "C") && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      const pixel = this.readPixel(view);
      if (pixel === null) return;
      const { state, text } = copyColor(this.m_state, pixel, this.m_point);
      this.m_state = state;
      this.m_host.colorCopied(view, text);
      this.redraw();
    }
  }

  keyUp(e: KeyboardEvent): void {
    const tapped = this.m_taps.up(e.key);
    if (!tapped || this.m_host.currentView() === undefined) return;
    if (e.key === "Alt") {
      e.preventDefault();
      this.m_state = toggleMagnifier(this.m_state);
      this.redraw();
    } else if (e.key === "Shift" && this.m_state.on) {
      e.preventDefault();
      this.m_state = switchColorFormat(this.m_state);
      this.redraw();
    }
  }

  /** The 11 × 11 pixels of the pin (image, then annotations) around the magnifier point. */
  private sample(
    view: PinView,
  ): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D; at: MagnifierSample } | null {
    const canvas = this.m_doc.createElement("canvas");
    canvas.width = 2 * MAGNIFIER_HALF + 1;
    canvas.height = 2 * MAGNIFIER_HALF + 1;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (ctx === null) return null;
    const at = pinMagnifierSample(this.m_point);
    try {
      if (view.img.complete && view.img.naturalWidth > 0) {
        ctx.drawImage(
          view.img,
          0,
          0,
          view.img.naturalWidth,
          view.img.naturalHeight,
          -at.origin.x,
          -at.origin.y,
          view.pin.width,
          view.pin.height,
        );
      }
      ctx.drawImage(view.canvas, -at.origin.x, -at.origin.y);
    } catch {
      return null;
    }
    return { canvas, ctx, at };
  }

  private readPixel(view: PinView): Rgb | null {
    const { x: cx, y: cy } = pinMagnifierSample(this.m_point).centre;
    if (cx < 0 || cy < 0 || cx >= view.pin.width || cy >= view.pin.height) return null;
    const s = this.sample(view);
    if (s === null) return null;
    try {
      const d = s.ctx.getImageData(MAGNIFIER_HALF, MAGNIFIER_HALF, 1, 1).data;
      return { r: d[0] ?? 0, g: d[1] ?? 0, b: d[2] ?? 0 };
    } catch {
      return null;
    }
  }

  redraw(): void {
    const canvas = this.canvas;
    const w = this.m_root.clientWidth;
    const h = this.m_root.clientHeight;
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    const ctx = canvas.getContext("2d");
    if (ctx === null) return;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const shownBefore = this.m_box;
    this.m_box = undefined;
    const view = this.m_host.currentView();
    if (view !== undefined && this.m_state.on && this.m_point.x >= 0) {
      const s = this.sample(view);
      if (s !== null) {
        const rows = this.m_host.strings().hints.rows;
        const layout = layoutMagnifier(ctx, {
          x: this.m_lastClient.x,
          y: this.m_lastClient.y,
          stageWidth: w,
          stageHeight: h,
          format: this.m_state.format,
          pixel: this.readPixel(view),
          hints: [keyHint(rows, "C"), keyHint(rows, "Shift")],
        });
        const shown = { ...layout, coord: coordText(s.at.centre.x, s.at.centre.y) };
        drawMagnifier(ctx, s.canvas, shown, s.at.zoom);
        const b = magnifierBounds(layout);
        this.m_box = { left: b.x, top: b.y, width: b.width, height: b.height };
      }
    }
    this.m_host.redrawn(this.m_box !== undefined || shownBefore !== undefined);
  }
}
