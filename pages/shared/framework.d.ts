// The framework's page interface: the object the native framework defines on every window it builds,
// before any page script runs, and only for pages served from the program's own scheme.
// This file is the contract between desktop/ (which provides it) and pages/shared/bridge (its only user).

export interface FrameworkEvent<T = unknown> {
  /** The event name, e.g. "account://callback". */
  event: string;
  /** The JSON payload sent by native code (null when none). */
  payload: T;
}

export interface FrameworkIpc {
  /**
   * Sends a page command: name in snake_case, arguments as an object with camelCase keys ({} when none).
   * Resolves with the command's JSON result (null for none); rejects with a plain string (never an Error):
   * the command's own error, or the framework's message for an unknown command or a bad argument.
   */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * The same with a buffer handed over beside the arguments as it is (no JSON, no text): the bytes of a typed
   * array (not a DataView) or an ArrayBuffer, copied once into shared memory. Rejects at once for any other value.
   */
  invokeWithBytes(
    command: string,
    args: Record<string, unknown>,
    bytes: ArrayBufferView | ArrayBuffer,
  ): Promise<unknown>;
  /**
   * Subscribes to a native event; resolves to a function that ends the subscription.
   */
  listen<T = unknown>(event: string, handler: (event: FrameworkEvent<T>) => void): Promise<() => void>;
  /** The label of the window the page is shown in ("settings", "overlay-7", ...). */
  readonly label: string;
  /**
   * The framework's operations on the page's own window. Granted only to the "settings" window (every other
   * window's calls reject with the framework's access error). An element carrying the attribute
   * `data-desktop-drag-region` moves the window when pressed with the primary button (double click toggles
   * maximise), in the windows where these operations are granted.
   */
  readonly window: FrameworkWindow;
}

export interface FrameworkWindow {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  /** Starts a window move; call it from a primary-button pointerdown/mousedown handler. */
  startDragging(): Promise<void>;
  /** A close request: the settings window hides itself. */
  close(): Promise<void>;
}

/**
 * Names of framework operations that go through invoke as "framework:" + name (settings window only):
 * "deep_link.get_current" (start URLs: string[] | null), "process.exit" ({code}), "process.restart",
 * "updater.check" (the offered update {version, date, body, currentVersion} or null) and
 * "updater.download_and_install" (progress arrives as the event "updater://download-progress").
 */
export type FrameworkOperationName = `framework:${string}`;

declare global {
  interface Window {
    __DESKTOP_IPC__?: FrameworkIpc;
  }
}
