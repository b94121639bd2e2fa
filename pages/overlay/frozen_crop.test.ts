import { describe, expect, it } from "vitest";
import { frozenCropRect, pointerInside, sendCropOrRendered, type CropConditions } from "./frozen_crop";

const rect = { x: 100, y: 50, width: 200, height: 80 };
const plain: CropConditions = { frozenImage: true, sx: 1, sy: 1, frameOn: false, paintsNothing: true, pointer: null };

describe("frozen crop", () => {
  it.each<[string, Partial<CropConditions>, boolean]>([
    ["nothing drawn on the frozen pixels", {}, true],
    ["the pointer outside the selection", { pointer: { x: 99, y: 60 } }, true],
    ["the pointer just past the right edge", { pointer: { x: 300, y: 60 } }, true],
    ["the pointer at the selection's corner", { pointer: { x: 100, y: 50 } }, false],
    ["the pointer on the last pixel", { pointer: { x: 299, y: 129 } }, false],
    ["a shape or an effect", { paintsNothing: false }, false],
    ["the device frame on", { frameOn: true }, false],
    ["a history image", { frozenImage: false }, false],
    ["a scaled image across", { sx: 2 }, false],
    ["a scaled image down", { sy: 0.5 }, false],
  ])("%s", (_name, change, crops) => {
    expect(frozenCropRect({ ...plain, ...change }, rect)).toEqual(crops ? rect : null);
  });

  it("is never asked for an empty rectangle", () => {
    expect(frozenCropRect(plain, { ...rect, width: 0 })).toBeNull();
    expect(frozenCropRect(plain, { ...rect, height: 0 })).toBeNull();
  });

  it("draws the pointer where the rendering does", () => {
    expect(pointerInside(null, rect)).toBe(false);
    expect(pointerInside({ x: 150, y: 130 }, rect)).toBe(false);
    expect(pointerInside({ x: 150, y: 129.5 }, rect)).toBe(true);
  });
});

describe("sending a crop or the rendered output", () => {
  type Sent = string[];
  const refusal = "frozen_crop_refused: the session has no display 7";

  async function run(crop: string | null, answers: (string | Error)[], rendered: string | null = "pixels") {
    const sent: Sent = [];
    const refused: unknown[] = [];
    let renders = 0;
    const result = sendCropOrRendered(
      crop,
      () => {
        renders += 1;
        return Promise.resolve(rendered);
      },
      (output) => {
        sent.push(output);
        const answer = answers.shift();
        return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
      },
      (error) => {
        const yes = String(error).startsWith("frozen_crop_refused");
        if (yes) refused.push(error);
        return yes;
      },
    );
    return { result, sent, refused, renders: () => renders };
  }

  it("sends the crop alone and renders nothing when the program takes it", async () => {
    const r = await run("crop", ["copied"]);
    await expect(r.result).resolves.toBe("copied");
    expect(r.sent).toEqual(["crop"]);
    expect(r.renders()).toBe(0);
  });

  it("renders and sends the pixels when the program refuses the crop", async () => {
    const r = await run("crop", [new Error(refusal), "copied"]);
    await expect(r.result).resolves.toBe("copied");
    expect(r.sent).toEqual(["crop", "pixels"]);
    expect(r.refused).toEqual([refusal]);
  });

  it("does not send again after any other failure", async () => {
    const r = await run("crop", [new Error("clipboard unavailable"), "copied"]);
    await expect(r.result).rejects.toBe("clipboard unavailable");
    expect(r.sent).toEqual(["crop"]);
    expect(r.renders()).toBe(0);
  });

  it("renders when there is no crop, and sends nothing without an output", async () => {
    const r = await run(null, ["saved"]);
    await expect(r.result).resolves.toBe("saved");
    expect(r.sent).toEqual(["pixels"]);
    const none = await run(null, [], null);
    await expect(none.result).resolves.toBeUndefined();
    expect(none.sent).toEqual([]);
  });
});
