// The frozen screen's image, loaded without handing its PNG data URL to an image element: a data URL loaded that
// way is also sent to the program's process, which parses the whole URL on its main thread (hundreds of ms for a
// 4K screen) before it serves the page's next call. The element gets a short blob URL of the bytes instead.

/** Loads an image URL (a data URL or one of the program's own scheme) and answers it decoded. */
export function loadImage(url: string, error: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(error));
    image.src = url;
  });
}

/** A decoded image the overlay draws from. */
export type FrozenImage = HTMLImageElement | ImageBitmap;

const PNG_DATA_URL = "data:image/png;base64,";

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
 * Loads a PNG data URL into an image element through a blob URL of its bytes; where that is not possible (no
 * Blob URLs, not a base64 PNG URL, a load that fails) the element loads the data URL itself.
 */
export async function decodePngDataUrl(url: string, error: string): Promise<FrozenImage> {
  const bytes = typeof Blob === "function" && typeof URL.createObjectURL === "function" ? pngDataUrlBytes(url) : null;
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
