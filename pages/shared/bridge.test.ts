// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import type { FrameworkEvent, FrameworkIpc, FrameworkWindow } from "./framework";
import { hasBridge, invokeNative, invokeNativeWithBytes, invoke_native, listenNative, NO_BRIDGE_ERROR } from "./bridge";
import {
  createOverlaySnipApi,
  createPinHostApi,
  createScrollApi,
  createSettingsApi,
  createTraySnipApi,
  createWindowApi,
  defineOverlayBridge,
  definePinHostBridge,
  definePrintHook,
  defineTrayFitHook,
  defineScrollHudBridge,
  defineSettingsBridge,
  defineTrayMenuBridge,
  PinSnapshotReceiver,
  type Send,
} from "./bridge_objects";
import type { PinHostSnapshot } from "./bridge_types";

interface Call {
  command: string;
  args: Record<string, unknown>;
  bytes?: unknown;
}

function recorder(): { send: Send; calls: Call[] } {
  const calls: Call[] = [];
  return {
    calls,
    send: (command, args, bytes) => {
      calls.push(bytes === undefined ? { command, args } : { command, args, bytes });
      return Promise.resolve(null);
    },
  };
}

class FakeIpc implements FrameworkIpc {
  readonly label = "test";
  readonly window: FrameworkWindow = {
    minimize: () => Promise.resolve(),
    toggleMaximize: () => Promise.resolve(),
    isMaximized: () => Promise.resolve(false),
    startDragging: () => Promise.resolve(),
    close: () => Promise.resolve(),
  };
  calls: Call[] = [];
  answer: (command: string) => Promise<unknown> = () => Promise.resolve(null);
  handlers = new Map<string, (event: FrameworkEvent<unknown>) => void>();
  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    return this.answer(command);
  }
  invokeWithBytes(
    command: string,
    args: Record<string, unknown>,
    bytes: ArrayBufferView | ArrayBuffer,
  ): Promise<unknown> {
    this.calls.push({ command, args, bytes });
    return this.answer(command);
  }
  listen<T>(event: string, handler: (event: FrameworkEvent<T>) => void): Promise<() => void> {
    this.handlers.set(event, handler as (event: FrameworkEvent<unknown>) => void);
    return Promise.resolve(() => this.handlers.delete(event));
  }
}

const rect = { x: 1, y: 2, width: 3, height: 4 };
const probe = { x: 0, y: 0, before: [1, 2, 3, 4], after: [5, 6, 7, 8] } as const;
const request = { rect, displayId: 7, mode: "quick" };
const pixels = { width: 2, height: 1, rgba: new Uint8ClampedArray([1, 2, 3, 4, 5, 6, 7, 8]) };
const size = { width: 2, height: 1 };
const crop = { frozenCrop: { displayId: 7, rect: { x: 10, y: 20, width: 30, height: 40 } } };

type Row = [string, (s: Send) => Promise<unknown> | unknown, string, Record<string, unknown>];

const overlayRows: Row[] = [
  ["getFrozenScreen", (s) => createOverlaySnipApi(s).getFrozenScreen(7), "snip_get_frozen", { displayId: 7 }],
  [
    "overlayReady without detail",
    (s) => createOverlaySnipApi(s).overlayReady(7),
    "snip_overlay_ready",
    { displayId: 7, detail: null },
  ],
  [
    "overlayReady with detail",
    (s) => createOverlaySnipApi(s).overlayReady(7, { a: 1 }),
    "snip_overlay_ready",
    { displayId: 7, detail: { a: 1 } },
  ],
  [
    "scrollStart",
    (s) => createOverlaySnipApi(s).scrollStart({ displayId: 7, rect }),
    "snip_scroll_start",
    { request: { displayId: 7, rect } },
  ],
  ["finishCancel", (s) => createOverlaySnipApi(s).finishCancel(), "snip_finish_cancel", {}],
  ["moveCursor", (s) => createOverlaySnipApi(s).moveCursor(-1, 1), "snip_move_cursor", { dx: -1, dy: 1 }],
  [
    "listAutomationElements",
    (s) => createOverlaySnipApi(s).listAutomationElements(7, { x: 5, y: 6 }),
    "snip_list_automation_elements",
    { displayId: 7, point: { x: 5, y: 6 } },
  ],
  ["copyColor", (s) => createOverlaySnipApi(s).copyColor("#fff"), "snip_copy_color", { text: "#fff" }],
  ["heartbeat", (s) => createOverlaySnipApi(s).heartbeat(), "snip_renderer_heartbeat", {}],
  [
    "debugEvent without detail",
    (s) => createOverlaySnipApi(s).debugEvent("e"),
    "snip_debug_event",
    { name: "e", detail: null },
  ],
  // A frozen crop goes in place of the pixels: no size, nothing beside the arguments.
  [
    "finishCopy of a frozen crop",
    (s) => createOverlaySnipApi(s).finishCopy(crop, rect, 7),
    "snip_finish_copy",
    { rect, displayId: 7, probe: null, ...crop },
  ],
  [
    "saveImage of a frozen crop",
    (s) => createOverlaySnipApi(s).saveImage(crop, request),
    "snip_save_image",
    { request, ...crop },
  ],
  ["printImage of a frozen crop", (s) => createOverlaySnipApi(s).printImage(crop), "snip_print_image", crop],
  [
    "pinSelection of a frozen crop",
    (s) => createOverlaySnipApi(s).pinSelection(crop, rect, 7),
    "snip_pin_selection",
    { rect, displayId: 7, ...crop },
  ],
  ["tray trayCommand", (s) => createTraySnipApi(s).trayCommand("hide"), "tray_command", { action: "hide" }],
  ["scroll status", (s) => createScrollApi(s).status(), "snip_scroll_status", {}],
  ["scroll thumbnail", (s) => createScrollApi(s).thumbnail(), "snip_scroll_thumbnail", {}],
  ["scroll finish", (s) => createScrollApi(s).finish("copy"), "snip_scroll_finish", { action: "copy" }],
  [
    "scroll debugEvent",
    (s) => createScrollApi(s).debugEvent("scroll-hud-poll-error", { message: "x" }),
    "snip_debug_event",
    { name: "scroll-hud-poll-error", detail: { message: "x" } },
  ],
];

// The outputs send the selection's size as arguments and its pixels beside them, the page's own array as it is.
const pixelRows: Row[] = [
  ["scanQrcode", (s) => createOverlaySnipApi(s).scanQrcode(pixels), "snip_scan_qrcode", size],
  ["ocrText", (s) => createOverlaySnipApi(s).ocrText(pixels), "snip_ocr_text", size],
  [
    "finishCopy without probe",
    (s) => createOverlaySnipApi(s).finishCopy(pixels, rect, 7),
    "snip_finish_copy",
    { ...size, rect, displayId: 7, probe: null },
  ],
  [
    "finishCopy with probe",
    (s) => createOverlaySnipApi(s).finishCopy(pixels, rect, 7, { ...probe, before: [1, 2, 3, 4], after: [5, 6, 7, 8] }),
    "snip_finish_copy",
    { ...size, rect, displayId: 7, probe },
  ],
  ["saveImage", (s) => createOverlaySnipApi(s).saveImage(pixels, request), "snip_save_image", { ...size, request }],
  ["printImage", (s) => createOverlaySnipApi(s).printImage(pixels), "snip_print_image", size],
  [
    "pinSelection",
    (s) => createOverlaySnipApi(s).pinSelection(pixels, rect, 7),
    "snip_pin_selection",
    { ...size, rect, displayId: 7 },
  ],
  [
    "exportImage",
    (s) => createPinHostApi(s, new PinSnapshotReceiver()).exportImage("pin-1", pixels, "dialog"),
    "pin_host_export_image",
    { ...size, id: "pin-1", mode: "dialog" },
  ],
];

const pin = (s: Send) => createPinHostApi(s, new PinSnapshotReceiver());
const pinRows: Row[] = [
  ["getSnapshot", (s) => pin(s).getSnapshot(), "pin_host_get_snapshot", {}],
  [
    "moveBy without snap",
    (s) => pin(s).moveBy("pin-1", 2, 3),
    "pin_host_move_by",
    { id: "pin-1", dx: 2, dy: 3, snap: null },
  ],
  [
    "moveBy with snap",
    (s) => pin(s).moveBy("pin-1", 2, 3, true),
    "pin_host_move_by",
    { id: "pin-1", dx: 2, dy: 3, snap: true },
  ],
  [
    "resizeBy",
    (s) => pin(s).resizeBy("pin-1", "se", 2, 3),
    "pin_host_resize_by",
    { id: "pin-1", edge: "se", dx: 2, dy: 3 },
  ],
  ["activate", (s) => pin(s).activate("pin-1"), "pin_host_activate", { id: "pin-1" }],
  ["toggleThumbnail", (s) => pin(s).toggleThumbnail("pin-1"), "pin_host_toggle_thumbnail", { id: "pin-1" }],
  ["pointerAt", (s) => pin(s).pointerAt(4, 5), "pin_host_pointer_at", { x: 4, y: 5 }],
  [
    "transform",
    (s) => pin(s).transform("pin-1", { kind: "scale", delta: 0.1, origin: { x: 4, y: 5 } }),
    "pin_host_transform",
    { id: "pin-1", action: { kind: "scale", delta: 0.1, origin: { x: 4, y: 5 } } },
  ],
  [
    "transform reset",
    (s) => pin(s).transform("pin-2", { kind: "reset" }),
    "pin_host_transform",
    { id: "pin-2", action: { kind: "reset" } },
  ],
  ["close", (s) => pin(s).close("pin-1"), "pin_host_close", { id: "pin-1" }],
  ["destroy", (s) => pin(s).destroy("pin-1"), "pin_host_destroy", { id: "pin-1" }],
  [
    "replaceFromClipboard",
    (s) => pin(s).replaceFromClipboard("pin-1"),
    "pin_host_replace_from_clipboard",
    { id: "pin-1" },
  ],
  [
    "replaceFromPath",
    (s) => pin(s).replaceFromPath("pin-1", "/a.png"),
    "pin_host_replace_from_path",
    { id: "pin-1", path: "/a.png" },
  ],
  [
    "replaceFromUrl",
    (s) => pin(s).replaceFromUrl("pin-1", "https://x/a.png"),
    "pin_host_replace_from_url",
    { id: "pin-1", url: "https://x/a.png" },
  ],
  ["copyColor", (s) => pin(s).copyColor("#000"), "pin_host_color_copied", { text: "#000" }],
  [
    "menuRects",
    (s) => pin(s).menuRects([{ x: 1, y: 2, width: 3, height: 4 }]),
    "pin_host_menu_rects",
    { rects: [{ x: 1, y: 2, width: 3, height: 4 }] },
  ],
  [
    "debugEvent",
    (s) => pin(s).debugEvent("snapshot-received"),
    "snip_debug_event",
    { name: "snapshot-received", detail: null },
  ],
  ["ready", (s) => pin(s).ready(), "pin_host_ready", {}],
];

const settingsRows: Row[] = [
  ["get", (s) => createSettingsApi(s).get(), "settings_get", {}],
  ["save", (s) => createSettingsApi(s).save({ language: "en" }), "settings_save", { candidate: { language: "en" } }],
  ["chooseQuickSaveDir", (s) => createSettingsApi(s).chooseQuickSaveDir(), "settings_choose_quick_save_dir", {}],
  ["defaultQuickSavePath", (s) => createSettingsApi(s).defaultQuickSavePath(), "settings_default_quick_save_path", {}],
  ["updateEnabled", (s) => createSettingsApi(s).updateEnabled(), "update_auto_check_enabled", {}],
  ["showWindow", (s) => createSettingsApi(s).showWindow(), "settings_window_show", {}],
  ["pauseHotkeys", (s) => createSettingsApi(s).pauseHotkeys(true), "settings_hotkeys_pause", { paused: true }],
  ["appVersion", (s) => createSettingsApi(s).appVersion(), "update_version", {}],
  ["ocrAvailable", (s) => createSettingsApi(s).ocrAvailable(), "ocr_available", {}],
  ["openExternal", (s) => createSettingsApi(s).openExternal("https://x"), "shell_open_external", { url: "https://x" }],
  ["window minimize", (s) => createWindowApi(s).minimize(), "settings_window_minimize", {}],
  ["window close", (s) => createWindowApi(s).close(), "settings_window_close", {}],
];

describe("bridge member table", () => {
  it.each([...overlayRows, ...pinRows, ...settingsRows, ...pixelRows])(
    "%s sends its command and keys",
    (_name, call, command, args) => {
      const { send, calls } = recorder();
      void call(send);
      expect(calls).toHaveLength(1);
      expect(calls[0]?.command).toBe(command);
      // Key order matters to nothing on the native side, but absent optional keys do: compare exactly.
      expect(calls[0]?.args).toStrictEqual(args);
      expect(Object.keys(calls[0]?.args ?? {})).toEqual(Object.keys(args));
      // The output commands send the pixels beside their keys, the others nothing.
      expect(calls[0]?.bytes).toBe(pixelRows.some((r) => r[1] === call) ? pixels.rgba : undefined);
    },
  );

  it("pathForFile answers the empty text and sends nothing", () => {
    const { send, calls } = recorder();
    expect(pin(send).pathForFile({ name: "a.png" })).toBe("");
    expect(calls).toHaveLength(0);
  });

  it("onSnapshot sends nothing", () => {
    const { send, calls } = recorder();
    pin(send).onSnapshot(() => undefined);
    expect(calls).toHaveLength(0);
  });
});

describe("bridge objects exist only inside the application", () => {
  afterEach(() => {
    for (const key of [
      "__DESKTOP_IPC__",
      "snipApi",
      "scrollApi",
      "pinHostApi",
      "settingsApi",
      "windowApi",
      "__onPinHostSnapshot",
    ] as const) {
      delete (window as unknown as Record<string, unknown>)[key];
    }
  });

  it("defines nothing without the framework interface", () => {
    expect(hasBridge()).toBe(false);
    expect(defineOverlayBridge()).toBeNull();
    expect(defineTrayMenuBridge()).toBeNull();
    expect(defineScrollHudBridge()).toBeNull();
    expect(definePinHostBridge()).toBeNull();
    expect(defineSettingsBridge()).toBeNull();
    for (const key of ["snipApi", "scrollApi", "pinHostApi", "settingsApi", "windowApi", "__onPinHostSnapshot"]) {
      expect(key in window).toBe(false);
    }
  });

  it("evaluating the snapshot hook script without a bridge does nothing and throws nothing", () => {
    expect(() => new Function("window.__onPinHostSnapshot && window.__onPinHostSnapshot({});")()).not.toThrow();
  });

  it("defines the objects on the window when the interface is present", async () => {
    const ipc = new FakeIpc();
    window.__DESKTOP_IPC__ = ipc;
    expect(defineOverlayBridge()).toBe(window.snipApi);
    expect(defineScrollHudBridge()).toBe(window.scrollApi);
    const pinBridge = definePinHostBridge();
    expect(pinBridge?.api).toBe(window.pinHostApi);
    expect(typeof window.__onPinHostSnapshot).toBe("function");
    await window.scrollApi?.finish("cancel");
    expect(ipc.calls).toEqual([{ command: "snip_scroll_finish", args: { action: "cancel" } }]);
    defineTrayMenuBridge();
    await (window.snipApi as { trayCommand(a: string): Promise<unknown> }).trayCommand("quit");
    expect(ipc.calls[1]).toEqual({ command: "tray_command", args: { action: "quit" } });
  });
});

describe("invokeNativeWithBytes", () => {
  afterEach(() => {
    delete window.__DESKTOP_IPC__;
  });

  it("rejects with a plain text outside the application", async () => {
    await expect(invokeNativeWithBytes("snip_ocr_text", size, pixels.rgba)).rejects.toBe(NO_BRIDGE_ERROR);
  });

  it("hands the overlay's pixels to the interface's byte call as they are", async () => {
    const ipc = new FakeIpc();
    window.__DESKTOP_IPC__ = ipc;
    const api = defineOverlayBridge();
    await api?.finishCopy(pixels, rect, 7);
    expect(ipc.calls).toHaveLength(1);
    expect(ipc.calls[0]?.command).toBe("snip_finish_copy");
    expect(ipc.calls[0]?.bytes).toBe(pixels.rgba);
    ipc.answer = () => Promise.reject(new Error("invalid args `bytes` for command `snip_ocr_text`"));
    await expect(api?.ocrText(pixels)).rejects.toBe("invalid args `bytes` for command `snip_ocr_text`");
  });
});

describe("invokeNative", () => {
  afterEach(() => {
    delete window.__DESKTOP_IPC__;
  });

  it("rejects with a plain text outside the application", async () => {
    await expect(invokeNative("settings_get")).rejects.toBe(NO_BRIDGE_ERROR);
    await expect(listenNative("account://callback", () => undefined)).rejects.toBe(NO_BRIDGE_ERROR);
  });

  it("sends an empty object when there are no arguments and answers the result", async () => {
    const ipc = new FakeIpc();
    ipc.answer = () => Promise.resolve({ ok: true });
    window.__DESKTOP_IPC__ = ipc;
    await expect(invoke_native("settings_get")).resolves.toEqual({ ok: true });
    expect(ipc.calls).toEqual([{ command: "settings_get", args: {} }]);
  });

  it.each([
    ["a plain string", "sync_network: timeout", "sync_network: timeout"],
    ["an Error", new Error("sync_disabled"), "sync_disabled"],
    ["an object with a message", { message: "sync_io" }, "sync_io"],
    ["a number", 42, "42"],
  ])("turns a rejection carrying %s into its text", async (_name, reason, text) => {
    const ipc = new FakeIpc();
    ipc.answer = () => Promise.reject(reason);
    window.__DESKTOP_IPC__ = ipc;
    await expect(invokeNative("sync")).rejects.toBe(text);
  });

  it("delivers native events to the handler and unsubscribes", async () => {
    const ipc = new FakeIpc();
    window.__DESKTOP_IPC__ = ipc;
    const seen: unknown[] = [];
    const stop = await listenNative<string>("account://callback", (event) => seen.push(event.payload));
    ipc.handlers.get("account://callback")?.({ event: "account://callback", payload: "varnel://auth/callback?code=1" });
    stop();
    expect(seen).toEqual(["varnel://auth/callback?code=1"]);
    expect(ipc.handlers.size).toBe(0);
  });
});

describe("pin snapshot ordering", () => {
  const snap = (revision: number | undefined, count: number): PinHostSnapshot => {
    const base = { hostBounds: rect, pins: new Array<unknown>(count).fill({}), language: "en" };
    return revision === undefined ? base : { ...base, revision };
  };

  afterEach(() => {
    for (const key of ["__DESKTOP_IPC__", "pinHostApi", "__onPinHostSnapshot"] as const) {
      delete (window as unknown as Record<string, unknown>)[key];
    }
  });

  it("drops a snapshot that arrives before a callback is registered", () => {
    const receiver = new PinSnapshotReceiver();
    expect(receiver.deliver(snap(1, 1))).toBe(false);
    const seen: number[] = [];
    receiver.register((s) => seen.push(s.pins.length));
    expect(receiver.deliver(snap(1, 1))).toBe(true);
    expect(seen).toEqual([1]);
  });

  it.each([
    ["push newer than the late answer", [snap(5, 2), snap(4, 1)], [2]],
    ["answer then newer push", [snap(4, 1), snap(5, 2)], [1, 2]],
    ["same revision twice", [snap(5, 2), snap(5, 2)], [2, 2]],
    ["snapshots without a revision", [snap(undefined, 1), snap(undefined, 3)], [1, 3]],
    ["old revision after newer ones", [snap(1, 1), snap(3, 3), snap(2, 2), snap(4, 4)], [1, 3, 4]],
  ])("%s", (_name, order, rendered) => {
    const receiver = new PinSnapshotReceiver();
    const seen: number[] = [];
    receiver.register((s) => seen.push(s.pins.length));
    for (const s of order) receiver.deliver(s);
    expect(seen).toEqual(rendered);
  });

  it("orders the hook push against the page's own request in a real page", async () => {
    const ipc = new FakeIpc();
    ipc.answer = (command) =>
      command === "pin_host_get_snapshot" ? Promise.resolve(snap(3, 1)) : Promise.resolve(null);
    window.__DESKTOP_IPC__ = ipc;
    const bridge = definePinHostBridge();
    const seen: number[] = [];
    bridge?.api.onSnapshot((s) => seen.push(s.pins.length));
    const answer = bridge?.api.getSnapshot();
    new Function("s", "window.__onPinHostSnapshot && window.__onPinHostSnapshot(s);")(snap(4, 2));
    bridge?.deliver(await answer);
    expect(seen).toEqual([2]);
  });
});

describe("guarded hook scripts", () => {
  const scripts = {
    tray: "window.__vqTrayFit && window.__vqTrayFit();",
    print: 'window.injectAndPrint && window.injectAndPrint("data:image/png;base64,AA==");',
  };

  afterEach(() => {
    delete window.__vqTrayFit;
    delete window.injectAndPrint;
  });

  it("do nothing before the page defines its hooks", () => {
    expect(() => new Function(scripts.tray)()).not.toThrow();
    expect(() => new Function(scripts.print)()).not.toThrow();
  });

  it("reach the hooks once defined", () => {
    const fits: number[] = [];
    const printed: string[] = [];
    defineTrayFitHook(() => fits.push(1));
    definePrintHook((url) => printed.push(url));
    new Function(scripts.tray)();
    new Function(scripts.print)();
    expect(fits).toEqual([1]);
    expect(printed).toEqual(["data:image/png;base64,AA=="]);
  });
});
