// The settings page's adapter: the controller's operations on the framework's updater and process restart.
import type { FrameworkEvent } from "../bridge";
import type { UpdateAdapter, UpdateInfo } from "./controller";

/** What the framework's updater check answers about an available update. */
export interface FrameworkUpdate {
  version: string;
  date: string | null;
  body: string | null;
  currentVersion: string;
}

/** One event of the download channel. */
export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface NativeCalls {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (event: FrameworkEvent<T>) => void): Promise<() => void>;
}

export const NO_PENDING_UPDATE = "updater: no pending update (check first)";
export const DOWNLOAD_PROGRESS_EVENT = "updater://download-progress";

export function createFrameworkUpdateAdapter(native: NativeCalls): UpdateAdapter {
  let pending: FrameworkUpdate | null = null;

  return {
    async check(): Promise<UpdateInfo | null> {
      try {
        // Asked on every check: test mode never offers an update.
        if ((await native.invoke<boolean>("update_auto_check_enabled")) !== true) return null;
        const found = await native.invoke<FrameworkUpdate | null>("framework:updater.check");
        pending = found ?? null;
        if (pending === null) return null;
        return { version: pending.version, notes: pending.body ?? "" };
      } catch (error) {
        console.error("update check failed", error);
        throw error;
      }
    },

    async downloadAndInstall(onProgress: (percent: number) => void): Promise<void> {
      if (pending === null) throw new Error(NO_PENDING_UPDATE);
      let total = 0;
      let received = 0;
      const onEvent = ({ payload }: FrameworkEvent<DownloadEvent>): void => {
        switch (payload.event) {
          case "Started":
            total = payload.data?.contentLength ?? 0;
            break;
          case "Progress":
            received += payload.data.chunkLength;
            onProgress(total > 0 ? Math.floor((100 * received) / total) : 0);
            break;
          case "Finished":
            onProgress(100);
            break;
        }
      };
      let unlisten: (() => void) | undefined;
      try {
        unlisten = await native.listen<DownloadEvent>(DOWNLOAD_PROGRESS_EVENT, onEvent);
        await native.invoke("framework:updater.download_and_install");
      } catch (error) {
        console.error("update download/install failed", error);
        throw error;
      } finally {
        unlisten?.();
      }
    },

    async relaunch(): Promise<void> {
      await native.invoke("framework:process.restart");
    },
  };
}
