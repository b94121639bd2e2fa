// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { holdEarlyInput, MOST_EARLY_EVENTS } from "./early_input";

function press(type: string, key: string, init: KeyboardEventInit = {}): void {
  window.dispatchEvent(new KeyboardEvent(type, { key, bubbles: true, cancelable: true, ...init }));
}

function mouse(target: EventTarget, type: string, x: number, y: number, buttons: number): void {
  target.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, buttons, button: 0, bubbles: true }));
}

describe("holdEarlyInput", () => {
  it("hands the keys typed before the listener to it once, in order, with their modifiers", () => {
    const release = holdEarlyInput(window);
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

  it("hands a drag made before the listener to the element it began on, its moves as their last, then the key", () => {
    const stage = document.createElement("canvas");
    document.body.append(stage);
    const release = holdEarlyInput(window);
    mouse(stage, "mousedown", 10, 20, 1);
    for (let i = 1; i <= 5; i++) mouse(stage, "mousemove", 10 + i * 10, 20 + i * 5, 1);
    mouse(stage, "mouseup", 60, 45, 0);
    press("keydown", "Enter");
    const seen: string[] = [];
    const onStage = (e: MouseEvent): void => void seen.push(`stage ${e.type} ${e.clientX},${e.clientY} ${e.buttons}`);
    const onWindow = (e: Event): void => void seen.push(`window ${e.type}`);
    for (const type of ["mousedown", "mousemove"]) stage.addEventListener(type, onStage as EventListener);
    for (const type of ["mouseup", "keydown"]) window.addEventListener(type, onWindow);
    release(true);
    for (const type of ["mouseup", "keydown"]) window.removeEventListener(type, onWindow);
    stage.remove();
    expect(seen).toEqual(["stage mousedown 10,20 1", "stage mousemove 60,45 1", "window mouseup", "window keydown"]);
  });

  it("drops the kept input when the page gives up, and keeps no more than its bound", () => {
    const release = holdEarlyInput(window);
    for (let i = 0; i < MOST_EARLY_EVENTS + 10; i++) press("keydown", "x", { repeat: true });
    let seen = 0;
    const listen = (): void => void seen++;
    window.addEventListener("keydown", listen);
    release(false);
    expect(seen).toBe(0);
    window.removeEventListener("keydown", listen);

    const again = holdEarlyInput(window);
    for (let i = 0; i < MOST_EARLY_EVENTS + 10; i++) press("keydown", "x", { repeat: true });
    window.addEventListener("keydown", listen);
    again(true);
    window.removeEventListener("keydown", listen);
    expect(seen).toBe(MOST_EARLY_EVENTS);
  });
});
