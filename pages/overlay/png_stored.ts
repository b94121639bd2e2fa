// A PNG written without compression, for the copy's way to the program: the canvas's own PNG encoder compresses
// hard on one thread (two seconds for a 4K selection), while the program takes the pixels apart again anyway and
// compresses them in parallel for the clipboard. Stored deflate blocks cost a copy and two checksums.

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const MAX_STORED = 65535;

let crcTable: Uint32Array | null = null;

function crcTables(): Uint32Array {
  if (crcTable !== null) return crcTable;
  // Four tables of 256 entries: four bytes per step instead of one.
  const t = new Uint32Array(1024);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  for (let n = 0; n < 256; n++) {
    let c = t[n]!;
    for (let k = 1; k < 4; k++) {
      c = t[c & 0xff]! ^ (c >>> 8);
      t[k * 256 + n] = c >>> 0;
    }
  }
  crcTable = t;
  return t;
}

/** The CRC-32 of bytes [start, end) (as PNG chunks use it). */
export function crc32(bytes: Uint8Array, start = 0, end = bytes.length): number {
  const t = crcTables();
  let c = 0xffffffff;
  let i = start;
  for (; i + 4 <= end; i += 4) {
    c ^= bytes[i]! | (bytes[i + 1]! << 8) | (bytes[i + 2]! << 16) | (bytes[i + 3]! << 24);
    c = t[768 + (c & 0xff)]! ^ t[512 + ((c >>> 8) & 0xff)]! ^ t[256 + ((c >>> 16) & 0xff)]! ^ t[c >>> 24]!;
  }
  for (; i < end; i++) c = t[(c ^ bytes[i]!) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** The Adler-32 of `bytes` (the zlib stream's trailer). */
export function adler32(bytes: Uint8Array): number {
  let a = 1;
  let b = 0;
  const n = bytes.length;
  for (let i = 0; i < n; ) {
    const end = Math.min(i + 5552, n); // the most bytes before the sums could pass 2^32
    for (; i < end; i++) {
      a += bytes[i]!;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return ((b << 16) | a) >>> 0;
}

/** True when every pixel of RGBA data is opaque. */
export function isOpaque(rgba: Uint8ClampedArray | Uint8Array): boolean {
  for (let i = 3; i < rgba.length; i += 4) if (rgba[i] !== 255) return false;
  return true;
}

/**
 * An 8-bit PNG of RGBA pixels (unpremultiplied, rows of width * 4 bytes): RGB when every pixel is opaque, RGBA
 * otherwise; no filter, stored deflate blocks in one IDAT chunk.
 */
export function encodeStoredPng(
  rgba: Uint8ClampedArray | Uint8Array,
  width: number,
  height: number,
  /** Called every few hundred rows: a long encode can tell the program it is still alive. */
  progress: () => void = () => undefined,
): Uint8Array {
  if (width < 1 || height < 1 || rgba.length < width * height * 4) throw new Error("bad image size");
  const rgb = isOpaque(rgba.subarray(0, width * height * 4));
  const bpp = rgb ? 3 : 4;
  const rowBytes = width * bpp + 1;
  const raw = new Uint8Array(rowBytes * height);
  for (let y = 0, s = 0, d = 0; y < height; y++) {
    if (y % 256 === 255) progress();
    raw[d++] = 0; // filter: none
    if (rgb) {
      for (let x = 0; x < width; x++, s += 4) {
        raw[d++] = rgba[s]!;
        raw[d++] = rgba[s + 1]!;
        raw[d++] = rgba[s + 2]!;
      }
    } else {
      raw.set(rgba.subarray(s, s + width * 4), d);
      s += width * 4;
      d += width * 4;
    }
  }
  const blocks = Math.max(1, Math.ceil(raw.length / MAX_STORED));
  const zlibSize = 2 + raw.length + 5 * blocks + 4;
  const out = new Uint8Array(SIGNATURE.length + 25 + 12 + zlibSize + 12);
  const view = new DataView(out.buffer);
  out.set(SIGNATURE, 0);
  let at = SIGNATURE.length;

  const chunk = (type: string, length: number, fill: (start: number) => void): void => {
    view.setUint32(at, length);
    for (let i = 0; i < 4; i++) out[at + 4 + i] = type.charCodeAt(i);
    fill(at + 8);
    view.setUint32(at + 8 + length, crc32(out, at + 4, at + 8 + length));
    at += 12 + length;
  };

  chunk("IHDR", 13, (p) => {
    view.setUint32(p, width);
    view.setUint32(p + 4, height);
    out[p + 8] = 8; // bit depth
    out[p + 9] = rgb ? 2 : 6; // colour type
    out[p + 10] = 0; // compression
    out[p + 11] = 0; // filter method
    out[p + 12] = 0; // no interlace
  });
  progress();
  chunk("IDAT", zlibSize, (p) => {
    out[p++] = 0x78;
    out[p++] = 0x01;
    for (let i = 0; i < blocks; i++) {
      const from = i * MAX_STORED;
      const len = Math.min(MAX_STORED, raw.length - from);
      out[p++] = i === blocks - 1 ? 1 : 0; // BFINAL on the last block, BTYPE 00
      out[p++] = len & 0xff;
      out[p++] = len >>> 8;
      out[p++] = ~len & 0xff;
      out[p++] = (~len >>> 8) & 0xff;
      out.set(raw.subarray(from, from + len), p);
      p += len;
    }
    view.setUint32(p, adler32(raw));
  });
  chunk("IEND", 0, () => undefined);
  return out;
}

type ToBase64 = (this: Uint8Array) => string;

/** Bytes as base64 text. */
export function toBase64(bytes: Uint8Array, progress: () => void = () => undefined): string {
  const native = (bytes as unknown as { toBase64?: ToBase64 }).toBase64;
  if (typeof native === "function") return native.call(bytes);
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += 0x8000) {
    if (i % 0x200000 === 0) progress();
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000) as unknown as number[]));
  }
  return btoa(parts.join(""));
}

/**
 * A canvas's pixels as a PNG data URL written by encodeStoredPng. `progress` is called now and then while a large
 * canvas is encoded (the page's timers do not run meanwhile).
 */
export function storedPngDataUrl(canvas: HTMLCanvasElement, progress: () => void = () => undefined): string {
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (ctx === null) throw new Error("canvas 2d context unavailable");
  const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  progress();
  return "data:image/png;base64," + toBase64(encodeStoredPng(pixels, canvas.width, canvas.height, progress), progress);
}
