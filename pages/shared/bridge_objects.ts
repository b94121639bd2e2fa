// The bridge objects each page defines on its window. Every member sends exactly one page command;
// optional arguments are always sent, as null when the caller has none.
import { frameworkIpc, invokeNative, invokeNativeWithBytes, type CommandArgs } from "./bridge";
import type {
  OutputImage,
  PinHostSnapshot,
  PinId,
  PinTransformAction,
  PixelProbe,
  Point,
  Rect,
  SaveImageRequest,
  ScrollStartRequest,
  SelectionPixels,
  SettingsSaveResult,
} from "./bridge_types";
import { SnapshotGate } from "./pin_snapshot_gate";

/**
 * Sends one command, with `bytes` beside its arguments when given; the bridge objects are built on this so tests
 * can record the calls.
 */
export type Send = (command: string, args: CommandArgs, bytes?: Uint8ClampedArray) => Promise<unknown>;

function orNull<T>(value: T | null | undefined): T | null {
  return value === undefined ? null : value;
}

export interface OverlaySnipApi {
  getFrozenScreen(displayId: number): Promise<unknown>;
  /** The frozen screen with its pixels as an ArrayBuffer in "bytes" (RGBA), or null. */
  getFrozenPixels(displayId: number): Promise<unknown>;
  overlayReady(displayId: number, detail?: unknown): Promise<unknown>;
  scrollStart(request: ScrollStartRequest): Promise<unknown>;
  // The outputs hand the selection's pixels over as they are (or, for copy, save, print and pin, the frozen
  // screen's crop in their place); the program encodes them.
  scanQrcode(pixels: SelectionPixels): Promise<unknown>;
  ocrText(pixels: SelectionPixels): Promise<unknown>;
  finishCopy(image: OutputImage, rect: Rect, displayId: number, probe?: PixelProbe | null): Promise<unknown>;
  saveImage(image: OutputImage, request: SaveImageRequest): Promise<unknown>;
  printImage(image: OutputImage): Promise<unknown>;
  finishCancel(): Promise<unknown>;
  moveCursor(dx: number, dy: number): Promise<unknown>;
  listAutomationElements(displayId: number, point: Point): Promise<unknown>;
  copyColor(text: string): Promise<unknown>;
  heartbeat(): Promise<unknown>;
  debugEvent(name: string, detail?: unknown): Promise<unknown>;
  /** Pins the rendered selection on the desktop (the pin subsystem's command). */
  pinSelection(image: OutputImage, rect: Rect, displayId: number): Promise<unknown>;
}

function size(pixels: SelectionPixels): { width: number; height: number } {
  return { width: pixels.width, height: pixels.height };
}

/** Sends an output command: its arguments with the pixels' size and the pixels beside, or with the crop. */
function sendImage(send: Send, command: string, args: CommandArgs, image: OutputImage): Promise<unknown> {
  if ("frozenCrop" in image) return send(command, { ...args, frozenCrop: image.frozenCrop });
  return send(command, { ...size(image), ...args }, image.rgba);
}

export function createOverlaySnipApi(send: Send): OverlaySnipApi {
  return {
    getFrozenScreen: (displayId) => send("snip_get_frozen", { displayId }),
    getFrozenPixels: (displayId) => send("snip_get_frozen_pixels", { displayId }),
    overlayReady: (displayId, detail) => send("snip_overlay_ready", { displayId, detail: orNull(detail) }),
    scrollStart: (request) => send("snip_scroll_start", { request }),
    scanQrcode: (pixels) => send("snip_scan_qrcode", size(pixels), pixels.rgba),
    ocrText: (pixels) => send("snip_ocr_text", size(pixels), pixels.rgba),
    finishCopy: (image, rect, displayId, probe) =>
      sendImage(send, "snip_finish_copy", { rect, displayId, probe: orNull(probe) }, image),
    saveImage: (image, request) => sendImage(send, "snip_save_image", { request }, image),
    printImage: (image) => sendImage(send, "snip_print_image", {}, image),
    finishCancel: () => send("snip_finish_cancel", {}),
    moveCursor: (dx, dy) => send("snip_move_cursor", { dx, dy }),
    listAutomationElements: (displayId, point) => send("snip_list_automation_elements", { displayId, point }),
    copyColor: (text) => send("snip_copy_color", { text }),
    heartbeat: () => send("snip_renderer_heartbeat", {}),
    debugEvent: (name, detail) => send("snip_debug_event", { name, detail: orNull(detail) }),
    pinSelection: (image, rect, displayId) => sendImage(send, "snip_pin_selection", { rect, displayId }, image),
  };
}

/** The tray menu's `snipApi`: one member. */
export interface TraySnipApi {
  trayCommand(action: string): Promise<unknown>;
}

export function createTraySnipApi(send: Send): TraySnipApi {
  return { trayCommand: (action) => send("tray_command", { action }) };
}

export interface ScrollApi {
  status(): Promise<unknown>;
  thumbnail(): Promise<unknown>;
  finish(action: string): Promise<unknown>;
  debugEvent(name: string, detail?: unknown): Promise<unknown>;
}

export function createScrollApi(send: Send): ScrollApi {
  return {
    status: () => send("snip_scroll_status", {}),
    thumbnail: () => send("snip_scroll_thumbnail", {}),
    finish: (action) => send("snip_scroll_finish", { action }),
    debugEvent: (name, detail) => send("snip_debug_event", { name, detail: orNull(detail) }),
  };
}

export type PinSnapshotHandler = (snapshot: PinHostSnapshot) => void;

export interface PinHostApi {
  getSnapshot(): Promise<PinHostSnapshot>;
  onSnapshot(callback: PinSnapshotHandler): void;
  moveBy(id: PinId, dx: number, dy: number, snap?: boolean | null): Promise<unknown>;
  resizeBy(id: PinId, edge: string, dx: number, dy: number): Promise<unknown>;
  activate(id: PinId): Promise<unknown>;
  toggleThumbnail(id: PinId): Promise<unknown>;
  pointerAt(x: number, y: number): Promise<unknown>;
  transform(id: PinId, action: PinTransformAction): Promise<unknown>;
  close(id: PinId): Promise<unknown>;
  destroy(id: PinId): Promise<unknown>;
  replaceFromClipboard(id: PinId): Promise<unknown>;
  replaceFromPath(id: PinId, path: string): Promise<unknown>;
  replaceFromUrl(id: PinId, url: string): Promise<unknown>;
  /** Copies ("quick") or saves ("dialog") the pin's rendered image, handed over as its pixels. */
  exportImage(id: PinId, pixels: SelectionPixels, mode: string): Promise<unknown>;
  copyColor(text: string): Promise<unknown>;
  /** The page's open menus, toolbars and magnifier (host coordinates); an empty list when none is open. */
  menuRects(rects: Rect[]): Promise<unknown>;
  debugEvent(name: string, detail?: unknown): Promise<unknown>;
  pathForFile(file: unknown): string;
  ready(): Promise<unknown>;
}

/**
 * The pin host's receiving side: the hook and the page's own request both hand snapshots here, and only
 * a snapshot not older than the one shown reaches the registered callback. Page thread only.
 */
export class PinSnapshotReceiver {
  private m_callback: PinSnapshotHandler | undefined;
  private readonly m_gate = new SnapshotGate();

  register(callback: PinSnapshotHandler): void {
    this.m_callback = callback;
  }

  /** Delivers one snapshot; true when the callback got it. Before a callback exists it is dropped. */
  deliver(snapshot: PinHostSnapshot | null | undefined): boolean {
    const callback = this.m_callback;
    if (callback === undefined || snapshot === null || snapshot === undefined) return false;
    if (!this.m_gate.admit(snapshot)) return false;
    callback(snapshot);
    return true;
  }
}

export function createPinHostApi(send: Send, receiver: PinSnapshotReceiver): PinHostApi {
  return {
    getSnapshot: () => send("pin_host_get_snapshot", {}) as Promise<PinHostSnapshot>,
    onSnapshot: (callback) => receiver.register(callback),
    moveBy: (id, dx, dy, snap) => send("pin_host_move_by", { id, dx, dy, snap: orNull(snap) }),
    resizeBy: (id, edge, dx, dy) => send("pin_host_resize_by", { id, edge, dx, dy }),
    activate: (id) => send("pin_host_activate", { id }),
    toggleThumbnail: (id) => send("pin_host_toggle_thumbnail", { id }),
    pointerAt: (x, y) => send("pin_host_pointer_at", { x, y }),
    transform: (id, action) => send("pin_host_transform", { id, action }),
    close: (id) => send("pin_host_close", { id }),
    destroy: (id) => send("pin_host_destroy", { id }),
    replaceFromClipboard: (id) => send("pin_host_replace_from_clipboard", { id }),
    replaceFromPath: (id, path) => send("pin_host_replace_from_path", { id, path }),
    replaceFromUrl: (id, url) => send("pin_host_replace_from_url", { id, url }),
    exportImage: (id, pixels, mode) => send("pin_host_export_image", { ...size(pixels), id, mode }, pixels.rgba),
    copyColor: (text) => send("pin_host_color_copied", { text }),
    menuRects: (rects) => send("pin_host_menu_rects", { rects }),
    debugEvent: (name, detail) => send("snip_debug_event", { name, detail: orNull(detail) }),
    pathForFile: () => "",
    ready: () => send("pin_host_ready", {}),
  };
}

export interface SettingsApi {
  get(): Promise<unknown>;
  save(candidate: unknown): Promise<SettingsSaveResult>;
  chooseQuickSaveDir(): Promise<string | null>;
  defaultQuickSavePath(): Promise<string>;
  updateEnabled(): Promise<boolean>;
  showWindow(): Promise<unknown>;
  /** While the hotkey recorder listens the global hotkeys are let go (true), and taken again after (false). */
  pauseHotkeys(paused: boolean): Promise<unknown>;
  appVersion(): Promise<string>;
  ocrAvailable(): Promise<boolean>;
  openExternal(url: string): Promise<unknown>;
}

export function createSettingsApi(send: Send): SettingsApi {
  return {
    get: () => send("settings_get", {}),
    save: (candidate) => send("settings_save", { candidate }) as Promise<SettingsSaveResult>,
    chooseQuickSaveDir: () => send("settings_choose_quick_save_dir", {}) as Promise<string | null>,
    defaultQuickSavePath: () => send("settings_default_quick_save_path", {}) as Promise<string>,
    updateEnabled: () => send("update_auto_check_enabled", {}) as Promise<boolean>,
    showWindow: () => send("settings_window_show", {}),
    pauseHotkeys: (paused) => send("settings_hotkeys_pause", { paused }),
    appVersion: () => send("update_version", {}) as Promise<string>,
    ocrAvailable: () => send("ocr_available", {}) as Promise<boolean>,
    openExternal: (url) => send("shell_open_external", { url }),
  };
}

export interface WindowApi {
  minimize(): Promise<unknown>;
  close(): Promise<unknown>;
}

export function createWindowApi(send: Send): WindowApi {
  return {
    minimize: () => send("settings_window_minimize", {}),
    close: () => send("settings_window_close", {}),
  };
}

/** Native-to-page hooks: native code evaluates "window.<name> && window.<name>(...)". */
export type TrayFitHook = () => void;
export type PrintHook = (pngDataUrl: string) => void;

/** Tray-menu page: the fit hook native code calls after every show; defined at load. */
export function defineTrayFitHook(fit: TrayFitHook, win: Window = window): void {
  win.__vqTrayFit = fit;
}

/** Print page: the hook that receives the image to print; defined at load. */
export function definePrintHook(print: PrintHook, win: Window = window): void {
  win.injectAndPrint = print;
}

declare global {
  interface Window {
    snipApi?: OverlaySnipApi | TraySnipApi;
    scrollApi?: ScrollApi;
    pinHostApi?: PinHostApi;
    settingsApi?: SettingsApi;
    windowApi?: WindowApi;
    __onPinHostSnapshot?: (snapshot: PinHostSnapshot) => void;
    __vqTrayFit?: TrayFitHook;
    injectAndPrint?: PrintHook;
  }
}

function sender(win: Window): Send {
  return (command, args, bytes) =>
    bytes === undefined ? invokeNative(command, args, win) : invokeNativeWithBytes(command, args, bytes, win);
}

/** Overlay page: defines `snipApi` when the framework interface is present; answers it or null. */
export function defineOverlayBridge(win: Window = window): OverlaySnipApi | null {
  if (frameworkIpc(win) === undefined) return null;
  const api = createOverlaySnipApi(sender(win));
  win.snipApi = api;
  return api;
}

/** Tray-menu page: defines `snipApi` with `trayCommand` only. */
export function defineTrayMenuBridge(win: Window = window): TraySnipApi | null {
  if (frameworkIpc(win) === undefined) return null;
  const api = createTraySnipApi(sender(win));
  win.snipApi = api;
  return api;
}

/** Scroll-HUD page: defines `scrollApi`. */
export function defineScrollHudBridge(win: Window = window): ScrollApi | null {
  if (frameworkIpc(win) === undefined) return null;
  const api = createScrollApi(sender(win));
  win.scrollApi = api;
  return api;
}

export interface PinHostBridge {
  api: PinHostApi;
  /** Hand the answer of the page's own `getSnapshot` here so it is ordered against the pushes. */
  deliver(snapshot: PinHostSnapshot | null | undefined): boolean;
}

/** Pin-host page: defines `pinHostApi` together with the `__onPinHostSnapshot` hook. */
export function definePinHostBridge(win: Window = window): PinHostBridge | null {
  if (frameworkIpc(win) === undefined) return null;
  const receiver = new PinSnapshotReceiver();
  const api = createPinHostApi(sender(win), receiver);
  win.pinHostApi = api;
  win.__onPinHostSnapshot = (snapshot) => {
    receiver.deliver(snapshot);
  };
  return { api, deliver: (snapshot) => receiver.deliver(snapshot) };
}

/** Settings page: defines `settingsApi` and `windowApi`. */
export function defineSettingsBridge(win: Window = window): { settingsApi: SettingsApi; windowApi: WindowApi } | null {
  if (frameworkIpc(win) === undefined) return null;
  const settingsApi = createSettingsApi(sender(win));
  const windowApi = createWindowApi(sender(win));
  win.settingsApi = settingsApi;
  win.windowApi = windowApi;
  return { settingsApi, windowApi };
}
