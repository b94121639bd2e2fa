// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { holdEarlyKeys, MOST_EARLY_KEYS } from "./early_keys";

function press(type: string, key: string, init: KeyboardEventInit = {}): void {
  window.dispatchEvent(new KeyboardEvent(type, { key, bubbles: true, cancelable: true, ...init }));
}

describe("holdEarlyKeys", () => {
  it("hands the keys typed before the listener to it once, in order, with their modifiers", () => {
    const release = holdEarlyKeys(window);
    press("keydown", "Escape");
    press("keyup", "Escape");
    press("keydown", "a", { ctrlKey: true, code: "KeyA" });
    const seen: string[] = [];
    const listen = (e: KeyboardEvent): void => void seen.push(`${e.type} ${e.key} ${e.code} ${e.ctrlKey}`);
    window.addEventListener("keydown", listen);
    window.addEventListener("keyup", listen);
    release(true);
    press("keydown", "Enter");
    release(true); // a second end hands over nothing again
    window.removeEventListener("keydown", listen);
    window.removeEventListener("keyup", listen);
    expect(seen).toEqual([
      "keydown Escape  false",
      "keyup Escape  false",
      "keydown a KeyA true",
      "keydown Enter  false",
    ]);
  });

  it("drops the kept keys when the page gives up, and keeps no more than its bound", () => {
    const release = holdEarlyKeys(window);
    for (let i = 0; i < MOST_EARLY_KEYS + 10; i++) press("keydown", "x", { repeat: true });
    let seen = 0;
    const listen = (): void => void seen++;
    window.addEventListener("keydown", listen);
    release(false);
    expect(seen).toBe(0);
    window.removeEventListener("keydown", listen);

    const again = holdEarlyKeys(window);
    for (let i = 0; i < MOST_EARLY_KEYS + 10; i++) press("keydown", "x", { repeat: true });
    window.addEventListener("keydown", listen);
    again(true);
    window.removeEventListener("keydown", listen);
    expect(seen).toBe(MOST_EARLY_KEYS);
  });
});
