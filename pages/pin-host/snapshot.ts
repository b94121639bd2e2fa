// Pin snapshots as the page uses them. The native side sends a pin's image only when the page does not have
// that version yet, so the page keeps the last image of every pin and fills it into snapshots that omit it.
import type { PinHostSnapshot, PinId } from "../shared/bridge_types";
import type { Point, Rect } from "../shared/geometry";

export interface PinRecord {
  id: PinId;
  dataUrl: string;
  width: number;
  height: number;
  text?: string;
  language: string;
  bounds: Rect;
  zIndex: number;
  scale: number;
  opacity: number;
  rotation: number;
  flipX: number;
  flipY: number;
  transformOrigin: Point;
  thumbnail: boolean;
  clickThrough: boolean;
  imageVersion: number;
}

export interface AppliedSnapshot {
  hostBounds: Rect;
  pins: PinRecord[];
  language: string;
  /** False when the snapshot carried no pin list at all. */
  hasPinList: boolean;
}

export const EMPTY_SNAPSHOT: AppliedSnapshot = {
  hostBounds: { x: 0, y: 0, width: 1, height: 1 },
  pins: [],
  language: "en",
  hasPinList: true,
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown, fallback: number): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

function rect(v: unknown): Rect | undefined {
  if (!isObject(v)) return undefined;
  const r = { x: num(v.x, NaN), y: num(v.y, NaN), width: num(v.width, NaN), height: num(v.height, NaN) };
  return Object.values(r).every(Number.isFinite) ? r : undefined;
}

interface KeptImage {
  version: number;
  dataUrl: string;
}

/** Page thread only. */
export class SnapshotImages {
  private m_images = new Map<string, KeptImage>();

  /** The snapshot with every pin's image filled in; pins gone from it are forgotten. */
  apply(raw: PinHostSnapshot | Record<string, unknown>): AppliedSnapshot {
    const src = raw as Record<string, unknown>;
    const hostBounds = rect(src.hostBounds) ?? { ...EMPTY_SNAPSHOT.hostBounds };
    const language = typeof src.language === "string" ? src.language : "en";
    const list = Array.isArray(src.pins) ? src.pins : undefined;
    const kept = new Map<string, KeptImage>();
    const pins: PinRecord[] = [];
    for (const item of list ?? []) {
      const pin = this.record(item);
      if (pin === undefined) continue;
      kept.set(pin.id, { version: pin.imageVersion, dataUrl: pin.dataUrl });
      pins.push(pin);
    }
    this.m_images = kept;
    pins.sort((a, b) => a.zIndex - b.zIndex);
    return { hostBounds, pins, language, hasPinList: list !== undefined };
  }

  private record(v: unknown): PinRecord | undefined {
    if (!isObject(v) || typeof v.id !== "string" || !v.id.startsWith("pin-")) return undefined;
    const bounds = rect(v.bounds);
    if (bounds === undefined) return undefined;
    const id = v.id as PinId;
    const version = num(v.imageVersion, 0);
    let dataUrl = typeof v.dataUrl === "string" ? v.dataUrl : undefined;
    if (dataUrl === undefined) {
      const kept = this.m_images.get(id);
      // Only the version the page already has may be left out; anything else shows no image until it comes.
      dataUrl = kept !== undefined && (kept.version === version || !("imageVersion" in v)) ? kept.dataUrl : "";
    }
    const origin = isObject(v.transformOrigin) ? v.transformOrigin : {};
    return {
      id,
      dataUrl,
      width: Math.max(1, Math.round(num(v.width, 1))),
      height: Math.max(1, Math.round(num(v.height, 1))),
      ...(typeof v.text === "string" ? { text: v.text } : {}),
      language: typeof v.language === "string" ? v.language : "en",
      bounds,
      zIndex: num(v.zIndex, 0),
      scale: num(v.scale, 1),
      opacity: num(v.opacity, 1),
      rotation: num(v.rotation, 0),
      flipX: num(v.flipX, 1) < 0 ? -1 : 1,
      flipY: num(v.flipY, 1) < 0 ? -1 : 1,
      transformOrigin: { x: num(origin.x, bounds.width / 2), y: num(origin.y, bounds.height / 2) },
      thumbnail: v.thumbnail === true,
      clickThrough: v.clickThrough === true,
      imageVersion: version,
    };
  }
}
