// The framed output's geometry: how large the output is, where the capture goes and where the caption sits.
import type { DeviceFrame, FrameRect } from "./frames";

/** Longest side of a framed output, in pixels. */
export const MAX_FRAMED_SIDE = 8192;

export interface FrameLayout {
  /** The artwork's scale: at least 1 (a capture is never shrunk) unless the output would pass 8192 px. */
  scale: number;
  width: number;
  height: number;
  /** The frame's screen rectangle in output pixels. */
  screen: FrameRect;
  /** Where the capture is drawn, centred in the screen with its aspect ratio kept. */
  image: FrameRect;
  caption: { bandHeight: number; fontSize: number; baseline: number };
}

export function frameLayout(imageWidth: number, imageHeight: number, frame: DeviceFrame): FrameLayout {
  const w = Math.max(1, imageWidth);
  const h = Math.max(1, imageHeight);
  const W0 = frame.viewBox.width;
  const H0 = frame.viewBox.height;
  const S = frame.screen;
  const band = Math.round(0.085 * W0);
  const T = H0 + band;
  const a = Math.min(Math.max(1, w / S.width, h / S.height), MAX_FRAMED_SIDE / Math.max(W0, T));
  const screen: FrameRect = { x: S.x * a, y: S.y * a, width: S.width * a, height: S.height * a, radius: S.radius * a };
  const g = Math.min(screen.width / w, screen.height / h);
  const dw = Math.round(w * g);
  const dh = Math.round(h * g);
  const f = Math.min(1, dw / screen.width, dh / screen.height);
  const width = Math.round(W0 * a);
  const height = Math.round(T * a);
  const image: FrameRect = {
    x: Math.round(screen.x + (screen.width - dw) / 2),
    y: Math.round(screen.y + (screen.height - dh) / 2),
    width: dw,
    height: dh,
    radius: Math.min(screen.radius * f, dw / 3, dh / 3),
  };
  const bandHeight = Math.round(band * a);
  return {
    scale: a,
    width,
    height,
    screen,
    image,
    caption: { bandHeight, fontSize: Math.round(0.42 * bandHeight), baseline: height - Math.round(0.3 * bandHeight) },
  };
}

/** A rounded rectangle's radius as the canvas draws it: within [0, min(radius, width / 2, height / 2)]. */
export function clampRadius(r: FrameRect): number {
  return Math.max(0, Math.min(r.radius, r.width / 2, r.height / 2));
}
