// What the overlay's annotation, output and detection code needs from the page's controller. The controller
// implements this; the tools never reach into the page otherwise.
import type { OverlaySnipApi } from "../../shared/bridge_objects";
import type { Strings } from "../../shared/i18n/catalogue";

export interface HRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface HPoint {
  x: number;
  y: number;
}

/** The image shown on the stage (live or historical) and its scale to physical pixels. */
export interface StageImage {
  source: CanvasImageSource;
  /** Physical pixels per image pixel. */
  sx: number;
  sy: number;
}

export interface OverlayHost {
  readonly displayId: number;
  /** Physical size of the display. */
  readonly W: number;
  readonly H: number;
  /** CSS to physical pixels, and their average. */
  readonly kx: number;
  readonly ky: number;
  readonly k: number;
  readonly api: OverlaySnipApi;
  readonly strings: Strings;
  readonly ocrEnabled: boolean;
  /** Window rectangles of the frozen screen, physical pixels of the display, front to back. */
  readonly windowRects: readonly HRect[];
  /** The captured pointer position, or null. */
  readonly cursor: HPoint | null;

  selection(): HRect | null;
  /** Makes a rectangle the selection (clamped by the controller) or clears it with null. */
  setSelection(rect: HRect | null): void;
  image(): StageImage;
  /** The frozen image's pixel under a physical point, or null. */
  readPixel(x: number, y: number): [number, number, number] | null;
  pointerVisible(): boolean;
  frameOn(): boolean;
  toggleFrame(): void;
  /** The device-framed output, or the canvas itself when the frame is off or cannot be composed. */
  maybeFrame(canvas: HTMLCanvasElement): Promise<HTMLCanvasElement>;
  /** The selection in CSS pixels of the window. */
  selectionClientRect(): HRect;
  /** Last pointer position (physical), and whether the pointer is over the stage. */
  lastMouse(): HPoint;
  mouseInside(): boolean;
  /** A selection drag is under way. */
  dragging(): boolean;
  redraw(): void;
  scheduleRedraw(): void;
  debugEvent(name: string, detail?: unknown): void;
  perfCount(name: string, k?: number): void;
  perfStart(name: string): () => void;
}
