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

// An image element stand-in that loads, or fails for the sources `fails` names, as soon as it gets a source.
function fakeImage(sources: string[], fails: (url: string) => boolean = () => false) {
  return class {
    naturalWidth = 4;
    naturalHeight = 5;
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    set src(url: string) {
      sources.push(url);
      queueMicrotask(() => (fails(url) ? this.onerror?.() : this.onload?.()));
    }
  };
}

describe("decodePngDataUrl", () => {
  afterEach(() => vi.unstubAllGlobals());

  function blobUrls() {
    const blobs: Blob[] = [];
    const revoked: string[] = [];
    // jsdom has no blob URLs: the page's URL class gets them for the test.
    class BlobUrl extends URL {
      static override createObjectURL(blob: Blob): string {
        blobs.push(blob);
        return `blob:frozen-${blobs.length}`;
      }
      static override revokeObjectURL(url: string): void {
        revoked.push(url);
      }
    }
    vi.stubGlobal("URL", BlobUrl);
    return { blobs, revoked };
  }

  it("loads the URL's bytes through a blob URL, which it revokes once loaded", async () => {
    const { blobs, revoked } = blobUrls();
    const sources: string[] = [];
    vi.stubGlobal("Image", fakeImage(sources));
    const image = await decodePngDataUrl(URL_OF_BYTES, "failed", 10);
    expect(imageSize(image)).toEqual({ width: 4, height: 5 });
    expect(sources).toEqual(["blob:frozen-1"]);
    expect(blobs[0]?.type).toBe("image/png");
    expect([...(await blobBytes(blobs[0]!))]).toEqual(BYTES);
    expect(revoked).toEqual(["blob:frozen-1"]);
  });

  it.each([
    ["the blob URL does not load", URL_OF_BYTES, ["blob:frozen-1", URL_OF_BYTES]],
    ["the URL is no base64 PNG", "data:image/png,raw", ["data:image/png,raw"]],
  ])("falls back to the data URL when %s", async (_name, url, expected) => {
    blobUrls();
    const sources: string[] = [];
    vi.stubGlobal(
      "Image",
      fakeImage(sources, (u) => u.startsWith("blob:")),
    );
    expect(imageSize(await decodePngDataUrl(url, "failed", 10))).toEqual({ width: 4, height: 5 });
    expect(sources).toEqual(expected);
  });

  it("loads a short data URL as it is", async () => {
    const { blobs } = blobUrls();
    const sources: string[] = [];
    vi.stubGlobal("Image", fakeImage(sources));
    await decodePngDataUrl(URL_OF_BYTES, "failed", URL_OF_BYTES.length + 1);
    expect(sources).toEqual([URL_OF_BYTES]);
    expect(blobs).toEqual([]);
  });

  it("rejects with the caller's text when neither way loads", async () => {
    blobUrls();
    vi.stubGlobal(
      "Image",
      fakeImage([], () => true),
    );
    await expect(decodePngDataUrl(URL_OF_BYTES, "failed to load", 10)).rejects.toThrow("failed to load");
  });

  it("answers an ImageBitmap's own size", () => {
    expect(imageSize({ width: 3, height: 2 } as ImageBitmap)).toEqual({ width: 3, height: 2 });
  });
});
