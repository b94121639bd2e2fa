import { describe, expect, it } from "vitest";
import { getStrings } from "../../shared/i18n/catalogue";
import { buildPixelProbe } from "./output";
import { ocrToast, parseSaveAnswer, parseScanAnswer, pinToast, qrToast, saveToast } from "./output_messages";

const t = getStrings("en").toolbar;

describe("QR toast", () => {
  it.each([
    [
      "found and copied",
      { found: true, text: "https://example.test/a" },
      "QR code copied: https://example.test/a",
      "info",
    ],
    ["40 units shown whole", { found: true, text: "x".repeat(40) }, `QR code copied: ${"x".repeat(40)}`, "info"],
    ["41 units cut to 40 and …", { found: true, text: "y".repeat(41) }, `QR code copied: ${"y".repeat(40)}…`, "info"],
    [
      "found but the clipboard failed",
      { found: true, text: "abc", copied: false },
      "QR code found, but it could not be copied",
      "error",
    ],
    ["not found", { found: false, text: "" }, "No QR code found", "info"],
    ["garbage answer", "nope", "No QR code found", "info"],
  ])("%s", (_name, raw, text, kind) => {
    expect(qrToast(t, parseScanAnswer(raw))).toEqual({ text, kind });
  });

  it("a failed call shows not found", () => {
    expect(qrToast(t, undefined).text).toBe("No QR code found");
  });
});

describe("text recognition toast", () => {
  it.each([
    ["found", { found: true, text: "héllo\nwörld" }, "Text copied (11 chars)", "info"],
    [
      "found, clipboard failed",
      { found: true, text: "abc", clipboard: false },
      "Text recognized, but it could not be copied",
      "error",
    ],
    ["nothing recognised", { found: false, text: "" }, "No text recognized", "info"],
    [
      "recognition error",
      { found: false, text: "ocr-recognize: vision request failed" },
      "Text recognition failed",
      "error",
    ],
    [
      "missing language data",
      { found: false, text: "ocr-init: language data eng.traineddata not found" },
      t.ocrEngineMissing,
      "error",
    ],
  ])("%s", (_name, raw, text, kind) => {
    expect(ocrToast(t, parseScanAnswer(raw))).toEqual({ text, kind });
  });

  it("a failed call is a failure, not 'no text'", () => {
    expect(ocrToast(t, undefined, "ipc down")).toEqual({ text: "Text recognition failed", kind: "error" });
  });
});

describe("save and pin toasts", () => {
  it.each([
    ["quick saved", "quick", { saved: true, path: "/x.png", format: "png" }, undefined],
    ["quick failed", "quick", { saved: false }, "Could not save the image"],
    ["dialog cancelled", "dialog", { saved: false }, undefined],
    ["dialog call failed", "dialog", undefined, "Could not save the image"],
  ])("%s", (_name, mode, raw, text) => {
    const toast = saveToast(t, mode, raw === undefined ? undefined : parseSaveAnswer(raw));
    expect(toast?.text).toBe(text);
  });

  it("a pin failure shows the command's error as text", () => {
    expect(pinToast(t, "unknown command: snip_pin_selection").text).toBe(
      "Could not pin the selection: unknown command: snip_pin_selection",
    );
  });
});

describe("pixel probe", () => {
  const rect = { x: 100, y: 50, width: 40, height: 30 };
  const frozen = (): [number, number, number] => [10, 20, 30];
  const red = {
    id: "s",
    kind: "rect",
    color: "#ff0000",
    width: 4,
    opacity: 1,
    rect: { x: 5, y: 5, width: 20, height: 10 },
  } as const;

  it("without annotations is null", () => {
    expect(buildPixelProbe(() => [10, 20, 30, 255], frozen, rect, [])).toBeNull();
  });

  it("points at the middle of a rectangle's top edge with its colours", () => {
    const after = (x: number, y: number): [number, number, number, number] =>
      y === 5 ? [255, 0, 0, 255] : [10, 20, 30, 255];
    expect(buildPixelProbe(after, frozen, rect, [red])).toEqual({
      x: 15,
      y: 5,
      before: [10, 20, 30, 255],
      after: [255, 0, 0, 255],
    });
  });

  it("tries a blur's inner points and clamps into the output", () => {
    const blur = {
      id: "b",
      kind: "blur",
      color: "#000000",
      width: 4,
      opacity: 1,
      rect: { x: 0, y: 0, width: 60, height: 60 },
    } as const;
    const seen: [number, number][] = [];
    buildPixelProbe((x, y) => (seen.push([x, y]), [10, 20, 30, 255]), frozen, rect, [blur]);
    expect(seen).toHaveLength(26);
    expect(seen.every(([x, y]) => x <= 39 && y <= 29)).toBe(true);
  });
});
