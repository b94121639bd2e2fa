// A canvas's pixels as the program takes them for every output: read once, handed over as they are. The program
// encodes them in parallel (the canvas's own PNG encoder works on one thread: seconds for a 4K selection).
import type { SelectionPixels } from "../shared/bridge_types";

/** The canvas's pixels (RGBA, straight alpha). */
export function canvasPixels(canvas: HTMLCanvasElement): SelectionPixels {
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (ctx === null) throw new Error("canvas 2d context unavailable");
  const image = ctx.getImageData(0, 0, canvas.width, canvas.height);
  return { width: image.width, height: image.height, rgba: image.data };
}
