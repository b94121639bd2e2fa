// The frozen screen's image, loaded without handing a long PNG data URL to an image element: a data URL loaded
// that way is also sent to the program's process, which parses the whole URL on its main thread (hundreds of ms
// for a 4K photo) before it serves the page's next call. The element gets a short blob URL of the bytes instead.

/** Loads an image URL (a data URL or one of the program's own scheme) and answers it decoded. */
export function loadImage(url: string, error: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(error));
    image.src = url;
  });
}

/** A decoded image the overlay draws from; ImageData when the pixels came as they are. */
export type FrozenImage = HTMLImageElement | ImageBitmap | ImageData;

/** True for pixels handed over as they are (put on a canvas, not drawn). */
export function isImageData(image: FrozenImage): image is ImageData {
  return "data" in image;
}

const PNG_DATA_URL = "data:image/png;base64,";
/**
 * From this length on a data URL goes through a blob URL. Below it the program's parse costs less than the blob's
 * round trip (a desktop screen at 4K compresses to a few MB; a photo at 1080p is stored, about 8 MB).
 */
export const BLOB_FROM = 6 * 1024 * 1024;

/** Frees a canvas's pixels now instead of at its garbage collection: a 4K canvas holds 33 MB. */
export function freeCanvas(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

/** Lets go of an image's decoded pixels now; the image is not drawn again. */
export function releaseImage(image: FrozenImage): void {
  if ("naturalWidth" in image) image.removeAttribute("src");
  else if (!isImageData(image)) image.close();
}

/** The image's pixel size (natural size for an image element). */
export function imageSize(image: FrozenImage): { width: number; height: number } {
  if ("naturalWidth" in image) return { width: image.naturalWidth, height: image.naturalHeight };
  return { width: image.width, height: image.height };
}

type FromBase64 = (text: string) => Uint8Array<ArrayBuffer>;

/** The bytes of a base64 PNG data URL, or null when it is not one or its base64 is malformed. */
export function pngDataUrlBytes(url: string): Uint8Array<ArrayBuffer> | null {
  if (!url.startsWith(PNG_DATA_URL)) return null;
  const body = url.slice(PNG_DATA_URL.length);
  try {
    const fromBase64 = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;
    if (typeof fromBase64 === "function") return fromBase64(body);
    const binary = atob(body);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

/**
 * Loads a PNG data URL into an image element, a long one through a blob URL of its bytes; where that is not
 * possible (no Blob URLs, not a base64 PNG URL, a load that fails) the element loads the data URL itself.
 */
export async function decodePngDataUrl(url: string, error: string, blobFrom = BLOB_FROM): Promise<FrozenImage> {
  const blobs = typeof Blob === "function" && typeof URL.createObjectURL === "function";
  const bytes = blobs && url.length >= blobFrom ? pngDataUrlBytes(url) : null;
  if (bytes !== null) {
    const objectUrl = URL.createObjectURL(new Blob([bytes], { type: "image/png" }));
    try {
      return await loadImage(objectUrl, error);
    } catch {
      // fall through to the data URL
    } finally {
      URL.revokeObjectURL(objectUrl);
    }
  }
  return loadImage(url, error);
}
