// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PinHostApi } from "../shared/bridge_objects";
import { PinHostPage } from "./host";

function pinRaw(id: string, z: number, dataUrl?: string) {
  return {
    id,
    ...(dataUrl === undefined ? {} : { dataUrl }),
    width: 40,
    height: 30,
    language: "en",
    bounds: { x: 10 * z, y: 20, width: 40, height: 30 },
    zIndex: z,
    scale: 1,
    opacity: 0.5,
    rotation: 90,
    flipX: -1,
    flipY: 1,
    transformOrigin: { x: 20, y: 15 },
    thumbnail: false,
    clickThrough: z === 2,
    imageVersion: 1,
  };
}

const snapshot = (pins: unknown[], revision = 1) => ({
  hostBounds: { x: 0, y: 0, width: 800, height: 600 },
  pins,
  language: "en",
  revision,
});

function fakeApi() {
  const calls: [string, unknown[]][] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, args]);
      return Promise.resolve(null);
    };
  const api = new Proxy({} as Record<string, unknown>, {
    get: (_t, name: string) => (name === "pathForFile" ? () => "" : record(name)),
  }) as unknown as PinHostApi;
  return { api, calls };
}

describe("pin host page", () => {
  let root: HTMLElement;
  beforeEach(() => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    document.body.replaceChildren();
    root = document.createElement("main");
    root.id = "root";
    document.body.appendChild(root);
    Object.defineProperty(root, "clientWidth", { value: 800, configurable: true });
    Object.defineProperty(root, "clientHeight", { value: 600, configurable: true });
  });
  afterEach(() => vi.restoreAllMocks());

  it("reports the open menu in host coordinates and an empty list once it closed", async () => {
    const { api, calls } = fakeApi();
    const page = new PinHostPage(root, api);
    page.applySnapshot({
      ...snapshot([pinRaw("pin-1", 1, "data:a")]),
      hostBounds: { x: 100, y: 50, width: 400, height: 300 },
    });
    const menu = document.querySelector<HTMLElement>(".pin-menu")!;
    menu.getBoundingClientRect = () => ({
      left: 201,
      top: 101,
      width: 60.5,
      height: 40,
      right: 261.5,
      bottom: 141,
      x: 201,
      y: 101,
      toJSON: () => ({}),
    });
    const sent = () => calls.filter(([n]) => n === "menuRects").map(([, a]) => a[0]);
    root
      .querySelector<HTMLElement>(".logical-pin")!
      .dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 201, clientY: 101 }));
    // The page is twice the host's size: page pixels halve, and the edges round outward.
    await vi.waitFor(() => expect(sent()).toEqual([[{ x: 200, y: 100, width: 31, height: 21 }]]));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await vi.waitFor(() => expect(sent()).toEqual([[{ x: 200, y: 100, width: 31, height: 21 }], []]));
  });

  it("draws the snapshot's pins in order, keeps images and focus, and drops pins that left", () => {
    const { api } = fakeApi();
    const page = new PinHostPage(root, api);
    page.applySnapshot(
      snapshot([pinRaw("pin-2", 2, "data:image/png;base64,Ag=="), pinRaw("pin-1", 1, "data:image/png;base64,AQ==")]),
    );
    const pins = () => [...root.querySelectorAll<HTMLElement>(".logical-pin")];
    expect(pins().map((el) => el.dataset.pinId)).toEqual(["pin-1", "pin-2"]);
    const first = pins()[0]!;
    expect(first.getAttribute("aria-label")).toBe("Pin 1");
    expect(first.style.transform).toBe("scale(-1, 1) rotate(90deg)");
    expect(first.style.opacity).toBe("0.5");
    expect(root.lastElementChild?.className).toBe("magnifier-overlay");
    expect(window.__pinHostState).toMatchObject({
      count: 2,
      ids: ["pin-1", "pin-2"],
      clickThroughIds: ["pin-2"],
      hostWidth: 800,
    });

    pins()[1]!.focus();
    // The next snapshot leaves the images out and moves pin-1 on top.
    page.applySnapshot(snapshot([pinRaw("pin-2", 2), pinRaw("pin-1", 3)], 2));
    expect(pins().map((el) => el.dataset.pinId)).toEqual(["pin-2", "pin-1"]);
    expect(pins().map((el) => el.querySelector("img")?.getAttribute("src"))).toEqual([
      "data:image/png;base64,Ag==",
      "data:image/png;base64,AQ==",
    ]);
    expect((document.activeElement as HTMLElement).dataset.pinId).toBe("pin-2");

    const leaving = pins()[0]!;
    page.applySnapshot(snapshot([pinRaw("pin-1", 3)], 3));
    expect(pins().map((el) => el.dataset.pinId)).toEqual(["pin-1"]);
    expect(root.contains(document.activeElement)).toBe(false);
    // A pin that left gives its pixels up at once, whatever still refers to its elements.
    const canvas = leaving.querySelector("canvas")!;
    expect([canvas.width, canvas.height]).toEqual([0, 0]);
    expect(leaving.querySelector("img")?.hasAttribute("src")).toBe(false);
  });

  it("watches its elements only while it shows pins, so a closed page is not kept alive by the watch", () => {
    const observe = vi.spyOn(MutationObserver.prototype, "observe");
    const disconnect = vi.spyOn(MutationObserver.prototype, "disconnect");
    const page = new PinHostPage(root, fakeApi().api);
    expect(observe).not.toHaveBeenCalled();
    page.applySnapshot(snapshot([pinRaw("pin-1", 1, "data:a")]));
    page.applySnapshot(snapshot([pinRaw("pin-1", 1), pinRaw("pin-2", 2, "data:b")], 2));
    expect(observe).toHaveBeenCalledTimes(1);
    const watch = observe.mock.contexts[0];
    // The last pin's close sends an empty snapshot before the window goes.
    page.applySnapshot(snapshot([], 3));
    expect(disconnect.mock.contexts).toEqual([watch]);
    page.applySnapshot(snapshot([pinRaw("pin-3", 3, "data:c")], 4));
    expect(observe.mock.contexts).toEqual([watch, watch]);
    // A page hidden without that snapshot lets go too.
    window.dispatchEvent(new Event("pagehide"));
    expect(disconnect.mock.contexts.filter((c) => c === watch)).toHaveLength(2);
  });

  it("puts pin text into the page as text", () => {
    const { api } = fakeApi();
    const page = new PinHostPage(root, api);
    page.applySnapshot({
      ...snapshot([{ ...pinRaw("pin-1", 1, "data:x"), text: "<img src=x onerror=alert(1)>" }]),
      language: "zz",
    });
    expect(root.querySelectorAll("img").length).toBe(1);
  });

  it("runs the menu's commands through the bridge, one annotated pin at a time", () => {
    const { api, calls } = fakeApi();
    const page = new PinHostPage(root, api);
    page.applySnapshot(snapshot([pinRaw("pin-1", 1, "data:a"), pinRaw("pin-2", 2, "data:b")]));
    page.run("pin-1", { kind: "transform", action: { kind: "flip-x" } });
    page.run("pin-1", { kind: "close", destroy: true });
    page.run("pin-2", { kind: "thumbnail" });
    expect(calls.filter(([n]) => n !== "debugEvent")).toEqual([
      ["transform", ["pin-1", { kind: "flip-x" }]],
      ["destroy", ["pin-1"]],
      ["toggleThumbnail", ["pin-2"]],
    ]);
    page.run("pin-1", { kind: "toggle-annotation" });
    page.run("pin-2", { kind: "toggle-annotation" });
    const toggles = calls
      .filter(([n, a]) => n === "debugEvent" && a[0] === "shared-pin-annotation-toggle")
      .map(([, a]) => a[1]);
    expect(toggles).toEqual([
      { id: "pin-1", active: true },
      { id: "pin-2", active: true },
    ]);
    const bars = [...document.querySelectorAll<HTMLElement>(".annotation-toolbar")].map((b) => [b.id, b.hidden]);
    expect(bars).toEqual([
      ["annotation-toolbar-pin-1", true],
      ["annotation-toolbar-pin-2", false],
    ]);
  });
});
