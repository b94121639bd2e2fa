// Composition of a capture into its device frame, on a canvas.
import { frameCaption, SCREEN_COLOR, type DeviceFrame, type FrameRect } from "./frames";
import { clampRadius, frameLayout } from "./layout";

const artwork = new Map<string, Promise<HTMLImageElement>>();

export function frameSvgUrl(frame: DeviceFrame): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(frame.svg)}`;
}

/**
 * The frame's artwork as a loaded image, decoded once per page. A failed load leaves the cache, so the
 * next call tries again.
 */
export function loadFrameImage(frame: DeviceFrame): Promise<HTMLImageElement> {
  const cached = artwork.get(frame.id);
  if (cached !== undefined) return cached;
  const loading = new Promise<HTMLImageElement>((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`frame svg failed to load: ${frame.id}`));
    image.src = frameSvgUrl(frame);
  });
  artwork.set(frame.id, loading);
  loading.catch(() => {
    if (artwork.get(frame.id) === loading) artwork.delete(frame.id);
  });
  return loading;
}

function roundRectPath(ctx: CanvasRenderingContext2D, r: FrameRect): void {
  const radius = clampRadius(r);
  ctx.beginPath();
  ctx.moveTo(r.x + radius, r.y);
  ctx.arcTo(r.x + r.width, r.y, r.x + r.width, r.y + r.height, radius);
  ctx.arcTo(r.x + r.width, r.y + r.height, r.x, r.y + r.height, radius);
  ctx.arcTo(r.x, r.y + r.height, r.x, r.y, radius);
  ctx.arcTo(r.x, r.y, r.x + r.width, r.y, radius);
  ctx.closePath();
}

/** A new canvas holding the capture inside the frame, with the caption below the artwork. */
export function composeFrame(
  image: HTMLCanvasElement,
  frame: DeviceFrame,
  frameImage: CanvasImageSource,
  language = "en",
): HTMLCanvasElement {
  const layout = frameLayout(image.width, image.height, frame);
  const canvas = document.createElement("canvas");
  canvas.width = layout.width;
  canvas.height = layout.height;
  const ctx = canvas.getContext("2d");
  if (ctx === null) throw new Error("canvas 2d context unavailable");

  ctx.fillStyle = SCREEN_COLOR;
  roundRectPath(ctx, layout.screen);
  ctx.fill();

  ctx.save();
  roundRectPath(ctx, layout.image);
  ctx.clip();
  ctx.drawImage(image, layout.image.x, layout.image.y, layout.image.width, layout.image.height);
  ctx.restore();

  const artHeight = Math.round((frame.viewBox.height * layout.width) / frame.viewBox.width);
  ctx.drawImage(frameImage, 0, 0, layout.width, artHeight);

  const { fontSize, baseline } = layout.caption;
  ctx.save();
  ctx.fillStyle = "#8a93a2";
  ctx.textAlign = "center";
  ctx.textBaseline = "alphabetic";
  ctx.font = `600 ${fontSize}px "Segoe UI", "Microsoft YaHei", "PingFang SC", system-ui, sans-serif`;
  const spaced = ctx as CanvasRenderingContext2D & { letterSpacing?: string };
  if ("letterSpacing" in spaced) spaced.letterSpacing = `${Math.max(1, Math.round(0.08 * fontSize))}px`;
  ctx.fillText(frameCaption(frame, language), Math.round(layout.width / 2), baseline);
  if ("letterSpacing" in spaced) spaced.letterSpacing = "0px";
  ctx.restore();
  return canvas;
}
