import { inflateSync, crc32 as zlibCrc32 } from "node:zlib";
import { describe, expect, it } from "vitest";
import { adler32, crc32, encodeStoredPng, toBase64 } from "./png_stored";

interface Chunk {
  type: string;
  data: Uint8Array;
  crcOk: boolean;
}

function chunks(png: Uint8Array): Chunk[] {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const out: Chunk[] = [];
  for (let at = 8; at < png.length; ) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    const data = png.subarray(at + 8, at + 8 + length);
    out.push({ type, data, crcOk: view.getUint32(at + 8 + length) === crc32(png, at + 4, at + 8 + length) });
    at += 12 + length;
  }
  return out;
}

function pixels(width: number, height: number, alphaAt: (i: number) => number): Uint8ClampedArray {
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    rgba[i * 4] = (i * 7) & 0xff;
    rgba[i * 4 + 1] = (i * 13) & 0xff;
    rgba[i * 4 + 2] = (i * 29) & 0xff;
    rgba[i * 4 + 3] = alphaAt(i);
  }
  return rgba;
}

describe("encodeStoredPng", () => {
  // 300 x 80 RGBA is 96,000 bytes of pixels: two stored blocks.
  it.each([
    ["opaque pixels as RGB", 300, 80, () => 255, 2, 3],
    ["translucent pixels as RGBA", 300, 80, (i: number) => (i === 5 ? 10 : 255), 6, 4],
    ["a single pixel", 1, 1, () => 255, 2, 3],
  ])("writes %s that zlib and the PNG layout read back", (_name, width, height, alphaAt, colourType, bpp) => {
    const rgba = pixels(width, height, alphaAt);
    const png = encodeStoredPng(rgba, width, height);
    expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const list = chunks(png);
    expect(list.map((c) => c.type)).toEqual(["IHDR", "IDAT", "IEND"]);
    expect(list.every((c) => c.crcOk)).toBe(true);
    const ihdr = new DataView(list[0]!.data.buffer, list[0]!.data.byteOffset);
    expect([ihdr.getUint32(0), ihdr.getUint32(4), list[0]!.data[8], list[0]!.data[9]]).toEqual([width, height, 8, colourType]);

    const raw = inflateSync(list[1]!.data); // checks the blocks and the Adler-32 trailer
    const row = width * bpp + 1;
    expect(raw.length).toBe(row * height);
    for (let y = 0; y < height; y++) {
      expect(raw[y * row]).toBe(0);
      for (let x = 0; x < width; x++) {
        const i = y * width + x;
        const got = [...raw.subarray(y * row + 1 + x * bpp, y * row + 1 + (x + 1) * bpp)];
        const want = [...rgba.subarray(i * 4, i * 4 + bpp)];
        if (got.join() !== want.join()) throw new Error(`pixel ${x},${y}: ${got} != ${want}`);
      }
    }
  });

  it("reports progress while a tall image is encoded, so a long encode can keep its session alive", () => {
    let calls = 0;
    const tall = encodeStoredPng(new Uint8Array(2 * 1024 * 4).fill(255), 2, 1024, () => calls++);
    expect(calls).toBeGreaterThanOrEqual(4);
    expect(encodeStoredPng(new Uint8Array(2 * 1024 * 4).fill(255), 2, 1024)).toEqual(tall);
  });

  it("refuses pixels shorter than the size says", () => {
    expect(() => encodeStoredPng(new Uint8ClampedArray(12), 2, 2)).toThrow();
  });
});

describe("checksums and base64", () => {
  const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 31 + (i >> 7)) & 0xff);

  it("match zlib's CRC-32 and Adler-32 over odd lengths and offsets", () => {
    for (const [start, end] of [[0, 0], [0, 1], [3, 70000], [1, 4099]] as const) {
      expect(crc32(bytes, start, end)).toBe(zlibCrc32(bytes.subarray(start, end)));
    }
    const z = inflateSync(Buffer.concat([Buffer.from([0x78, 0x01, 0x01]), ...storedBlock(bytes.subarray(0, 60000))]));
    expect(z.length).toBe(60000);
    expect(adler32(bytes.subarray(0, 60000))).toBe(adlerReference(bytes.subarray(0, 60000)));
  });

  it("encodes base64 as Node does", () => {
    for (const n of [0, 1, 2, 3, 40000]) {
      expect(toBase64(bytes.subarray(0, n))).toBe(Buffer.from(bytes.subarray(0, n)).toString("base64"));
    }
  });
});

// One final stored block of `data` and its Adler-32, as zlib expects after a header.
function storedBlock(data: Uint8Array): Buffer[] {
  const len = data.length;
  const trailer = Buffer.alloc(4);
  trailer.writeUInt32BE(adlerReference(data));
  return [Buffer.from([len & 0xff, len >> 8, ~len & 0xff, (~len >> 8) & 0xff]), Buffer.from(data), trailer];
}

function adlerReference(data: Uint8Array): number {
  let a = 1;
  let b = 0;
  for (const byte of data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return ((b << 16) | a) >>> 0;
}
