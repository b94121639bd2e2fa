// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FrameworkEvent } from "../bridge";
import { click, key, render } from "../kit/render_for_test";
import { UpdateController, type UpdateAdapter } from "./controller";
import { createFrameworkUpdateAdapter, NO_PENDING_UPDATE, type NativeCalls } from "./framework_adapter";
import { UPDATE_DIALOG_TEXTS } from "./texts";
import { UpdateDialog } from "./UpdateDialog";

const flush = (): Promise<void> => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

// A native side answering commands from a table and delivering download events through listen.
function fakeNative(answers: Record<string, (args?: Record<string, unknown>) => unknown>) {
  const listeners = new Map<string, (event: FrameworkEvent<unknown>) => void>();
  const calls: string[] = [];
  const native: NativeCalls = {
    invoke: async <T,>(command: string, args?: Record<string, unknown>): Promise<T> => {
      calls.push(command);
      const answer = answers[command];
      if (answer === undefined) throw new Error(`unexpected ${command}`);
      return (await answer(args)) as T;
    },
    listen: async <T,>(event: string, handler: (event: FrameworkEvent<T>) => void) => {
      listeners.set(event, handler as (event: FrameworkEvent<unknown>) => void);
      return () => listeners.delete(event);
    },
  };
  const send = (payload: unknown): void => listeners.get("updater://download-progress")?.({ event: "x", payload });
  return { native, calls, send, listeners };
}

describe("framework adapter", () => {
  afterEach(() => vi.restoreAllMocks());

  it("asks the switch on every check and never the updater when checks are off", async () => {
    let enabled = false;
    const { native, calls } = fakeNative({
      update_auto_check_enabled: () => enabled,
      "framework:updater.check": () => ({ version: "0.13.0", date: null, body: null, currentVersion: "0.12.1" }),
    });
    const adapter = createFrameworkUpdateAdapter(native);
    expect(await adapter.check()).toBeNull();
    enabled = true;
    expect(await adapter.check()).toEqual({ version: "0.13.0", notes: "" });
    expect(calls).toEqual(["update_auto_check_enabled", "update_auto_check_enabled", "framework:updater.check"]);
  });

  it("turns download events into percent: none without a total, 100 at Finished", async () => {
    const progress: number[] = [];
    let finish: () => void = () => undefined;
    const fake = fakeNative({
      update_auto_check_enabled: () => true,
      "framework:updater.check": () => ({ version: "0.13.0", date: null, body: "notes", currentVersion: "0.12.1" }),
      "framework:updater.download_and_install": () => new Promise<void>((resolve) => (finish = resolve)),
    });
    const adapter = createFrameworkUpdateAdapter(fake.native);
    await expect(adapter.downloadAndInstall(() => undefined)).rejects.toThrow(NO_PENDING_UPDATE);
    await adapter.check();

    const run = adapter.downloadAndInstall((p) => progress.push(p));
    await flush();
    fake.send({ event: "Started", data: { contentLength: 300 } });
    fake.send({ event: "Progress", data: { chunkLength: 100 } });
    fake.send({ event: "Progress", data: { chunkLength: 150 } });
    fake.send({ event: "Finished" });
    finish();
    await run;
    expect(progress).toEqual([33, 83, 100]);
    expect(fake.listeners.size).toBe(0);

    progress.length = 0;
    const unknownTotal = adapter.downloadAndInstall((p) => progress.push(p));
    await flush();
    fake.send({ event: "Started", data: { contentLength: null } });
    fake.send({ event: "Progress", data: { chunkLength: 100 } });
    finish();
    await unknownTotal;
    expect(progress).toEqual([0]);
  });

  it("logs and passes on a failed download", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { native } = fakeNative({
      update_auto_check_enabled: () => true,
      "framework:updater.check": () => ({ version: "0.13.0", date: null, body: null, currentVersion: "0.12.1" }),
      "framework:updater.download_and_install": () => Promise.reject("updater: signature: does not verify"),
    });
    const adapter = createFrameworkUpdateAdapter(native);
    await adapter.check();
    await expect(adapter.downloadAndInstall(() => undefined)).rejects.toBe("updater: signature: does not verify");
    expect(error).toHaveBeenCalledWith("update download/install failed", "updater: signature: does not verify");
  });
});

// A controller whose adapter the test settles by hand.
function manualAdapter() {
  let finishDownload: (ok: boolean) => void = () => undefined;
  let progress: (p: number) => void = () => undefined;
  const adapter: UpdateAdapter = {
    check: vi.fn(async () => ({ version: "0.13.0", notes: "Better pins" })),
    downloadAndInstall: vi.fn(
      (onProgress: (p: number) => void) =>
        new Promise<void>((resolve, reject) => {
          progress = onProgress;
          finishDownload = (ok) => (ok ? resolve() : reject(new Error("bad signature")));
        }),
    ),
    relaunch: vi.fn(async () => undefined),
  };
  return { adapter, finish: (ok: boolean) => finishDownload(ok), progress: (p: number) => progress(p) };
}

describe("UpdateDialog", () => {
  const buttons = (root: ParentNode): string[] => [...root.querySelectorAll("button")].map((b) => b.textContent ?? "");
  const status = (root: ParentNode): string => root.querySelector(".tvk-update-status")?.textContent ?? "";

  it("walks the phases: offer, progress, ready and restart; Escape does nothing while downloading", async () => {
    const fake = manualAdapter();
    const controller = new UpdateController(fake.adapter);
    const view = render(<UpdateDialog controller={controller} language="de" />);
    expect(view.container.querySelector("dialog")).toBeNull();

    await act(async () => void (await controller.checkNow()));
    const dialog = view.container.querySelector("dialog.tvk-dialog.tvk-update");
    expect(dialog?.querySelector("h2")?.textContent).toBe("Neue Version 0.13.0");
    expect(dialog?.querySelector(".tvk-update-notes")?.textContent).toBe("Better pins");
    expect(buttons(view.container)).toEqual(["Später", "Jetzt aktualisieren"]);
    expect(dialog?.querySelector(".tvk-btn-primary")?.textContent).toBe("Jetzt aktualisieren");
    expect(dialog?.querySelector("[aria-live='polite']")).not.toBeNull();

    click(view.container.querySelector(".tvk-btn-primary"));
    act(() => fake.progress(42.7));
    expect(status(view.container)).toBe("Update wird geladen… 42%");
    expect(buttons(view.container)).toEqual([]);
    act(() => void key(view.container.querySelector("dialog"), "Escape"));
    expect(controller.getSnapshot().phase).toBe("downloading");

    await act(async () => fake.finish(true));
    expect(status(view.container)).toBe("Update geladen und bereit zur Installation.");
    expect((view.container.querySelector(".tvk-update-progress-bar") as HTMLElement).style.width).toBe("100%");
    click(view.container.querySelector(".tvk-btn-primary"));
    expect(fake.adapter.relaunch).toHaveBeenCalledTimes(1);
    view.unmount();
  });

  it("shows a failure in the error style with Later and Retry; Escape dismisses and closes", async () => {
    const fake = manualAdapter();
    const controller = new UpdateController(fake.adapter);
    const view = render(<UpdateDialog controller={controller} language="zh-CN" />);
    await act(async () => void (await controller.checkNow()));
    act(() => controller.accept());
    await act(async () => fake.finish(false));
    expect(view.container.querySelector(".tvk-update-status.is-error")?.textContent).toBe("更新下载失败。");
    expect(buttons(view.container)).toEqual(["稍后", "重试"]);
    act(() => void key(view.container.querySelector("dialog"), "Escape"));
    expect(controller.getSnapshot().phase).toBe("idle");
    expect(view.container.querySelector("dialog")).toBeNull();
    view.unmount();
  });

  it.each(Object.entries(UPDATE_DIALOG_TEXTS))("speaks %s", async (code, texts) => {
    const fake = manualAdapter();
    const controller = new UpdateController(fake.adapter);
    const view = render(<UpdateDialog controller={controller} language={code === "zh" ? "zh-CN" : code} />);
    await act(async () => void (await controller.checkNow()));
    expect(view.container.querySelector("h2")?.textContent).toBe(`${texts.title} 0.13.0`);
    view.unmount();
  });

  it("falls back to English for a language without texts", async () => {
    const fake = manualAdapter();
    const controller = new UpdateController(fake.adapter);
    const view = render(<UpdateDialog controller={controller} language="fr" />);
    await act(async () => void (await controller.checkNow()));
    expect(buttons(view.container)).toEqual(["Later", "Update now"]);
    view.unmount();
  });
});
