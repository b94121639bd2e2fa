// Whether an output of the selection is exactly the session's frozen pixels under it. Then the page sends only
// the rectangle and the program crops its own copy of the frozen screen: at 4K that spares the page a render of
// the selection and a readback of 33 MB.
import type { Point, Rect } from "../shared/geometry";

export interface CropConditions {
  /** The image shown is the session's own frozen screen as its pixels came (not a history image). */
  frozenImage: boolean;
  /** The physical-to-source scale: only 1 draws the pixels unchanged. */
  sx: number;
  sy: number;
  frameOn: boolean;
  /** The tools paint nothing into the output. */
  paintsNothing: boolean;
  /** The captured pointer when it is shown, in physical pixels of the display. */
  pointer: Point | null;
}

/** The captured pointer is drawn into an output of `r` (whole pixels) when its tip lies inside it. */
export function pointerInside(p: Point | null, r: Rect): boolean {
  return p !== null && p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

/** `rect` (an output's whole-pixel rectangle) when its output would be exactly the frozen pixels under it, else null. */
export function frozenCropRect(c: CropConditions, rect: Rect): Rect | null {
  const plain =
    c.frozenImage &&
    c.sx === 1 &&
    c.sy === 1 &&
    !c.frameOn &&
    c.paintsNothing &&
    !pointerInside(c.pointer, rect) &&
    rect.width >= 1 &&
    rect.height >= 1;
  return plain ? rect : null;
}

/**
 * Sends the crop's output when there is one; when the program refuses it (`refused` tells, and records it), or
 * there is none, sends `render`'s output instead, so an output is never lost. undefined when nothing was sent
 * (no output to render). Any other failure of a send is the caller's.
 */
export async function sendCropOrRendered<O, T>(
  crop: O | null,
  render: () => Promise<O | null>,
  send: (output: O) => Promise<T>,
  refused: (error: unknown) => boolean,
): Promise<T | undefined> {
  if (crop !== null) {
    try {
      return await send(crop);
    } catch (error) {
      if (!refused(error)) throw error;
    }
  }
  const output = await render();
  return output === null ? undefined : send(output);
}
