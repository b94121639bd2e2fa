// Everything the settings page asks of the application, behind one interface so the page runs in tests.
import { invokeNative, listenNative, frameworkIpc } from "../shared/bridge";
import { defineSettingsBridge, type SettingsApi, type WindowApi } from "../shared/bridge_objects";

export interface SettingsHost {
  settings: SettingsApi;
  window: WindowApi;
  /** Sends any other page command (sync commands, snapshot, diagnostics). */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
  toggleMaximize(): void;
  isMaximized(): Promise<boolean>;
  startupUrls(): Promise<string[]>;
}

/** The host of a page running inside the application; null outside it. */
export function applicationHost(win: Window = window): SettingsHost | null {
  const bridge = defineSettingsBridge(win);
  const ipc = frameworkIpc(win);
  if (bridge === null || ipc === undefined) return null;
  return {
    settings: bridge.settingsApi,
    window: bridge.windowApi,
    invoke: <T>(command: string, args: Record<string, unknown> = {}) => invokeNative<T>(command, args, win),
    listen: <T>(event: string, handler: (payload: T) => void) => listenNative<T>(event, (e) => handler(e.payload), win),
    toggleMaximize: () => void ipc.window.toggleMaximize().catch(() => undefined),
    isMaximized: () => ipc.window.isMaximized(),
    startupUrls: async () => {
      const urls = await invokeNative<string[] | null>("framework:deep_link.get_current", {}, win);
      return Array.isArray(urls) ? urls.filter((url): url is string => typeof url === "string") : [];
    },
  };
}
