// What the pin-host page works out without the DOM: the state it publishes for the test driver, where a pointer
// lies in host units and how far a drag moved, the detail of a pin layer's events and the magnifier's key hints.
import type { MagnifierState } from "../magnifier/magnifier_state";
import type { Point, Rect } from "../shared/geometry";
import type { Ratio } from "./geometry";
import type { AppliedSnapshot } from "./snapshot";

export interface PinHostState {
  count: number;
  ids: string[];
  clickThroughIds: string[];
  magnifier: boolean;
  colorFormat: "hex" | "rgb";
  lastColorText: string;
  hostWidth: number;
}

export function pinHostState(snapshot: AppliedSnapshot, magnifier: MagnifierState): PinHostState {
  const pins = snapshot.pins;
  return {
    count: pins.length,
    ids: pins.map((p) => p.id),
    clickThroughIds: pins.filter((p) => p.clickThrough).map((p) => p.id),
    magnifier: magnifier.on,
    colorFormat: magnifier.format,
    lastColorText: magnifier.lastColorText,
    hostWidth: snapshot.hostBounds.width,
  };
}

/** Page pixels per host unit, kept above 0 so that a page not laid out yet still maps points. */
function pixelsPerUnit(ratio: Ratio): { sx: number; sy: number } {
  return { sx: Math.max(0.0001, ratio.rx), sy: Math.max(0.0001, ratio.ry) };
}

/** A client point of the page in host units. */
export function hostPoint(client: Point, host: Rect, ratio: Ratio): Point {
  const { sx, sy } = pixelsPerUnit(ratio);
  return { x: host.x + client.x / sx, y: host.y + client.y / sy };
}

/** The pointer's move from `from` to `to` (client points) in host units. */
export function hostStep(from: Point, to: Point, ratio: Ratio): Point {
  const { sx, sy } = pixelsPerUnit(ratio);
  return { x: (to.x - from.x) / sx, y: (to.y - from.y) / sy };
}

/** A pin layer's event detail under the pin's id: an object's members, or anything else as "detail". */
export function layerEventDetail(id: string, detail: unknown): Record<string, unknown> {
  if (typeof detail === "object" && detail !== null) return { id, ...detail };
  return detail === undefined ? { id } : { id, detail };
}

/** The hint line of a key ("keys  action"); empty when the catalogue has no row for it. */
export function keyHint(rows: readonly { keys: string; action: string }[], keys: string): string {
  const row = rows.find((r) => r.keys === keys);
  return row === undefined ? "" : `${row.keys}  ${row.action}`;
}

/** Runs a command whose answer the page does not use; a refusal is not the page's to show. */
export function ignoreAnswer(promise: Promise<unknown>): void {
  void promise.catch(() => undefined);
}
