// The image under the overlay's stage: a canvas at the first image's natural size that every repaint draws from,
// the image shown now (the session's own or a history image), and its pixels, read once per image for colour
// lookups. Page thread only.
import { freeCanvas, isImageData, releaseImage, type FrozenImage } from "./frozen_image";
import type { RgbPixel } from "./seam";

export class FrozenSource {
  readonly canvas: HTMLCanvasElement;
  private readonly m_ctx: CanvasRenderingContext2D;
  /** The image shown now, read once for its pixels. */
  private m_image: FrozenImage;
  /** The session's own image when it came as pixels. */
  private m_frozenPixels: ImageData | null = null;
  private m_pixels: Uint8ClampedArray | null = null;
  private m_pixelsVersion = -1;
  private m_version = 0;

  /** `natural` is the first image's size; an empty one takes the display's (`fallback`). */
  constructor(
    image: FrozenImage,
    natural: { width: number; height: number },
    fallback: { width: number; height: number },
  ) {
    // The source canvas keeps the first image's natural size for the whole session.
    this.canvas = document.createElement("canvas");
    this.canvas.width = natural.width > 0 ? natural.width : fallback.width;
    this.canvas.height = natural.height > 0 ? natural.height : fallback.height;
    // The source stays a plain canvas: it is drawn from on every repaint, and where the page's canvases are
    // accelerated a canvas hinted for reads would be uploaded anew for each draw. Pixels are read from a
    // canvas of their own, once per image.
    const ctx = this.canvas.getContext("2d");
    if (ctx === null) throw new Error("canvas 2d context unavailable");
    this.m_ctx = ctx;
    this.putImage(image);
    this.m_image = image;
    // Pixels that came as they are stay for stepping back to them from the history (no PNG of them here).
    if (isImageData(image)) this.m_frozenPixels = image;
  }

  /** Grows with every image shown. */
  get version(): number {
    return this.m_version;
  }

  /** The session's own image when it came as pixels, else null. */
  get frozenPixels(): ImageData | null {
    return this.m_frozenPixels;
  }

  /** The session's own pixels show now (not a history image, not a decoded PNG). */
  showsFrozenPixels(): boolean {
    return this.m_frozenPixels !== null && this.m_image === this.m_frozenPixels;
  }

  /** Shows another image in place of the current one. */
  show(image: FrozenImage): void {
    this.m_ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.putImage(image);
    // A step back to this image decodes it again, so its pixels need not wait here for a garbage collection.
    if (this.m_image !== this.m_frozenPixels) releaseImage(this.m_image);
    this.m_image = image;
    this.m_version += 1;
  }

  /** The colour at a point of the canvas's own pixels, or null (no pixel data, or outside the image). */
  pixelAt(px: number, py: number): RgbPixel | null {
    const pixels = this.pixels();
    if (pixels === null) return null;
    const w = this.canvas.width;
    if (px < 0 || py < 0 || px >= w || py >= this.canvas.height) return null;
    const i = (py * w + px) * 4;
    return { r: pixels[i] ?? 0, g: pixels[i + 1] ?? 0, b: pixels[i + 2] ?? 0 };
  }

  /** Reads the pixels of the current image now rather than at the first colour lookup. */
  warm(): void {
    this.pixels();
  }

  /** Gives back the canvas, the decoded image and the read pixels; the page is over. */
  release(): void {
    freeCanvas(this.canvas);
    this.m_pixels = null;
    this.m_pixelsVersion = this.m_version; // nothing left to read them from
    releaseImage(this.m_image);
    this.m_frozenPixels = null;
  }

  /** Puts an image on the canvas at the canvas's size. */
  private putImage(image: FrozenImage): void {
    if (isImageData(image) && image.width === this.canvas.width && image.height === this.canvas.height) {
      this.m_ctx.putImageData(image, 0, 0);
      return;
    }
    let drawable: CanvasImageSource;
    if (isImageData(image)) {
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      canvas.getContext("2d")?.putImageData(image, 0, 0);
      drawable = canvas;
    } else {
      drawable = image;
    }
    this.m_ctx.drawImage(drawable, 0, 0, this.canvas.width, this.canvas.height);
  }

  private pixels(): Uint8ClampedArray | null {
    if (this.m_pixelsVersion === this.m_version) return this.m_pixels;
    this.m_pixelsVersion = this.m_version;
    const image = this.m_image;
    if (isImageData(image) && image.width === this.canvas.width && image.height === this.canvas.height) {
      this.m_pixels = image.data;
      return this.m_pixels;
    }
    try {
      const reader = document.createElement("canvas");
      reader.width = this.canvas.width;
      reader.height = this.canvas.height;
      const readerCtx = reader.getContext("2d", { willReadFrequently: true });
      if (readerCtx === null) throw new Error("canvas 2d context unavailable");
      if (isImageData(image)) readerCtx.putImageData(image, 0, 0);
      else readerCtx.drawImage(image, 0, 0, reader.width, reader.height);
      this.m_pixels = readerCtx.getImageData(0, 0, reader.width, reader.height).data;
      freeCanvas(reader);
    } catch {
      this.m_pixels = null;
    }
    return this.m_pixels;
  }
}
