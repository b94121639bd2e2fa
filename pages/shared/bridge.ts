// The only module that touches the framework's page interface. Every page command goes through
// `invokeNative` (or `invokeNativeWithBytes`); every native event through `listenNative`.
import type { FrameworkEvent, FrameworkIpc } from "./framework";

export type { FrameworkEvent, FrameworkIpc };

/** JSON arguments of a page command: camelCase keys, optional values always present as null. */
export type CommandArgs = Record<string, unknown>;

/** The text every page-side failure of the bridge itself rejects with (no framework interface). */
export const NO_BRIDGE_ERROR = "bridge unavailable";

/** The framework's page interface of this window, or undefined in a document opened outside the app. */
export function frameworkIpc(win: Window = window): FrameworkIpc | undefined {
  const ipc = win.__DESKTOP_IPC__;
  return ipc !== undefined && ipc !== null && typeof ipc.invoke === "function" ? ipc : undefined;
}

/** True when the page runs inside a window of the application. */
export function hasBridge(win: Window = window): boolean {
  return frameworkIpc(win) !== undefined;
}

/** Turns whatever a rejection carries into the plain text that pages compare codes against. */
export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason !== null && typeof reason === "object" && "message" in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(reason);
}

/**
 * Sends one page command and answers its JSON result. Rejects with a plain string: the command's error,
 * the framework's argument error, or NO_BRIDGE_ERROR outside the application.
 */
export function invokeNative<T = unknown>(command: string, args: CommandArgs = {}, win: Window = window): Promise<T> {
  return call<T>(win, (ipc) => ipc.invoke(command, args));
}

/**
 * invokeNative with `bytes` handed over beside the arguments as they are (a page's pixels): no JSON, no base64.
 * Rejects like invokeNative.
 */
export function invokeNativeWithBytes<T = unknown>(
  command: string,
  args: CommandArgs,
  bytes: ArrayBufferView | ArrayBuffer,
  win: Window = window,
): Promise<T> {
  return call<T>(win, (ipc) => ipc.invokeWithBytes(command, args, bytes));
}

function call<T>(win: Window, send: (ipc: FrameworkIpc) => Promise<unknown>): Promise<T> {
  const ipc = frameworkIpc(win);
  if (ipc === undefined) return Promise.reject(NO_BRIDGE_ERROR);
  let pending: Promise<unknown>;
  try {
    pending = send(ipc);
  } catch (error) {
    return Promise.reject(rejectionText(error));
  }
  return Promise.resolve(pending).then(
    (value) => value as T,
    (reason: unknown) => Promise.reject(rejectionText(reason)),
  );
}

/** Subscribes to a native event; answers the function that ends the subscription. */
export function listenNative<T = unknown>(
  event: string,
  handler: (event: FrameworkEvent<T>) => void,
  win: Window = window,
): Promise<() => void> {
  const ipc = frameworkIpc(win);
  if (ipc === undefined) return Promise.reject(NO_BRIDGE_ERROR);
  return ipc.listen<T>(event, handler).catch((reason: unknown) => Promise.reject(rejectionText(reason)));
}

// The names the capture, pin and scroll pages use for the same operations.
export const invoke_native = invokeNative;
export const listen_native = listenNative;
