// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { decodePngDataUrl, imageSize, pngDataUrlBytes } from "./frozen_image";

const BYTES = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff];
const URL_OF_BYTES = "data:image/png;base64," + btoa(String.fromCharCode(...BYTES));

describe("pngDataUrlBytes", () => {
  it.each([
    ["a base64 PNG data URL", URL_OF_BYTES, BYTES],
    ["another image type", "data:image/jpeg;base64,AAAA", null],
    ["a URL of the program's scheme", "varnel://localhost/history/1.png", null],
    ["malformed base64", "data:image/png;base64,@@@", null],
  ])("answers %s", (_name, url, expected) => {
    const bytes = pngDataUrlBytes(url);
    expect(bytes === null ? null : [...bytes]).toEqual(expected);
  });
});

function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.readAsArrayBuffer(blob);
  });
}

describe("decodePngDataUrl", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("decodes the URL's bytes as a PNG blob, without an image element", async () => {
    const bitmap = { width: 3, height: 2, close: () => undefined };
    const seen: Blob[] = [];
    vi.stubGlobal("createImageBitmap", (blob: Blob) => {
      seen.push(blob);
      return Promise.resolve(bitmap);
    });
    const image = vi.fn();
    vi.stubGlobal("Image", image);
    expect(await decodePngDataUrl(URL_OF_BYTES, "failed")).toBe(bitmap);
    expect(imageSize(bitmap as unknown as ImageBitmap)).toEqual({ width: 3, height: 2 });
    expect(seen[0]?.type).toBe("image/png");
    expect([...(await blobBytes(seen[0]!))]).toEqual(BYTES);
    expect(image).not.toHaveBeenCalled();
  });

  // An image element stand-in that loads (or fails) as soon as it gets a source.
  function fakeImage(loads: boolean, sources: string[]) {
    return class {
      naturalWidth = 4;
      naturalHeight = 5;
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      set src(url: string) {
        sources.push(url);
        queueMicrotask(() => (loads ? this.onload?.() : this.onerror?.()));
      }
    };
  }

  it.each([
    ["the decoder refuses the bytes", URL_OF_BYTES, () => Promise.reject(new Error("bad"))],
    ["the URL is no base64 PNG", "data:image/png,raw", () => Promise.reject(new Error("unused"))],
    ["there is no createImageBitmap", URL_OF_BYTES, undefined],
  ])("falls back to the image element when %s", async (_name, url, decoder) => {
    vi.stubGlobal("createImageBitmap", decoder);
    const sources: string[] = [];
    vi.stubGlobal("Image", fakeImage(true, sources));
    const image = await decodePngDataUrl(url, "failed");
    expect(imageSize(image)).toEqual({ width: 4, height: 5 });
    expect(sources).toEqual([url]);
  });

  it("rejects with the caller's text when neither way decodes", async () => {
    vi.stubGlobal("createImageBitmap", () => Promise.reject(new Error("bad")));
    vi.stubGlobal("Image", fakeImage(false, []));
    await expect(decodePngDataUrl(URL_OF_BYTES, "failed to load")).rejects.toThrow("failed to load");
  });
});
