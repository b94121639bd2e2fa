import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clampProgress, UpdateController, type UpdateAdapter, type UpdateInfo } from "./controller";

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A fake framework: every check and download waits until the test settles it.
class FakeAdapter implements UpdateAdapter {
  checks: Deferred<UpdateInfo | null>[] = [];
  downloads: { done: Deferred<void>; progress: (percent: number) => void }[] = [];
  relaunches = 0;

  check = vi.fn((): Promise<UpdateInfo | null> => {
    const d = deferred<UpdateInfo | null>();
    this.checks.push(d);
    return d.promise;
  });
  downloadAndInstall = vi.fn((progress: (percent: number) => void): Promise<void> => {
    const done = deferred<void>();
    this.downloads.push({ done, progress });
    return done.promise;
  });
  relaunch = vi.fn(async (): Promise<void> => {
    this.relaunches += 1;
  });
}

const flush = (): Promise<void> => new Promise((resolve) => setImmediate(resolve));

async function offered(adapter: FakeAdapter, controller: UpdateController): Promise<void> {
  const answer = controller.checkNow();
  adapter.checks.at(-1)?.resolve({ version: "0.13.0", notes: "Faster captures" });
  expect(await answer).toBe("available");
}

describe("UpdateController checks", () => {
  it("offers a found update, answers up-to-date for none, and changes nothing on a failed check", async () => {
    const adapter = new FakeAdapter();
    const controller = new UpdateController(adapter);
    const seen: string[] = [];
    controller.subscribe(() => seen.push(controller.getSnapshot().phase));

    const none = controller.checkNow();
    adapter.checks[0]?.resolve(null);
    expect(await none).toBe("up-to-date");

    const failed = controller.checkNow();
    adapter.checks[1]?.reject(new Error("offline"));
    expect(await failed).toBe("error");
    expect(controller.getSnapshot()).toEqual({ phase: "idle", version: null, notes: "", percent: 0 });
    expect(seen).toEqual([]);

    const found = controller.checkNow();
    adapter.checks[2]?.resolve({ version: "0.13.0" });
    expect(await found).toBe("available");
    expect(controller.getSnapshot()).toEqual({ phase: "offered", version: "0.13.0", notes: "", percent: 0 });
    expect(seen).toEqual(["offered"]);
  });

  it("joins a running check and asks nothing while an update stands", async () => {
    const adapter = new FakeAdapter();
    const controller = new UpdateController(adapter);
    const first = controller.checkNow();
    const second = controller.checkNow();
    expect(adapter.check).toHaveBeenCalledTimes(1);
    adapter.checks[0]?.resolve({ version: "0.13.0" });
    expect(await Promise.all([first, second])).toEqual(["available", "available"]);

    for (const step of [() => undefined, controller.accept]) {
      step();
      expect(await controller.checkNow()).toBe("available");
    }
    expect(adapter.check).toHaveBeenCalledTimes(1);
  });
});

describe("UpdateController schedule", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("checks after the initial delay, then every interval, once however often it is started, until disposed", async () => {
    const adapter = new FakeAdapter();
    const controller = new UpdateController(adapter, {
      checkSchedule: { initialDelayMs: 10_000, intervalMs: 14_400_000 },
    });
    controller.startSchedule();
    controller.startSchedule();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(adapter.check).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(adapter.check).toHaveBeenCalledTimes(1);
    adapter.checks[0]?.resolve({ version: "0.13.0" });
    await vi.advanceTimersByTimeAsync(0);

    // The offer stands: the next scheduled check asks nothing; after Later the one after that offers again.
    await vi.advanceTimersByTimeAsync(14_400_000);
    expect(adapter.check).toHaveBeenCalledTimes(1);
    controller.dismiss();
    await vi.advanceTimersByTimeAsync(14_400_000);
    expect(adapter.check).toHaveBeenCalledTimes(2);

    controller.dispose();
    await vi.advanceTimersByTimeAsync(3 * 14_400_000);
    expect(adapter.check).toHaveBeenCalledTimes(2);
  });

  it("has no schedule without one configured", async () => {
    const adapter = new FakeAdapter();
    new UpdateController(adapter).startSchedule();
    await vi.advanceTimersByTimeAsync(100_000_000);
    expect(adapter.check).not.toHaveBeenCalled();
  });
});

describe("UpdateController download", () => {
  it("goes offered → downloading → ready with progress held below 100 until the end, then relaunches", async () => {
    const adapter = new FakeAdapter();
    const controller = new UpdateController(adapter);
    await offered(adapter, controller);
    controller.installAndRelaunch();
    expect(adapter.relaunch).not.toHaveBeenCalled();

    controller.accept();
    expect(controller.getSnapshot()).toMatchObject({ phase: "downloading", percent: 0, version: "0.13.0" });
    const { progress, done } = adapter.downloads[0]!;
    const shown: number[] = [];
    for (const value of [12.9, -5, Number.NaN, 55.5, 100, 250, Number.POSITIVE_INFINITY]) {
      progress(value);
      shown.push(controller.getSnapshot().percent);
    }
    expect(shown).toEqual([12, 0, 0, 55, 99, 99, 0]);

    controller.accept();
    controller.retry();
    expect(adapter.downloadAndInstall).toHaveBeenCalledTimes(1);
    done.resolve();
    await flush();
    expect(controller.getSnapshot()).toMatchObject({ phase: "ready", percent: 100 });
    progress(10);
    expect(controller.getSnapshot().percent).toBe(100);
    controller.dismiss();
    expect(controller.getSnapshot().phase).toBe("ready");

    controller.installAndRelaunch();
    expect(adapter.relaunch).toHaveBeenCalledTimes(1);
  });

  it("moves a failed download to error, from which Retry downloads again and Later returns to idle", async () => {
    const adapter = new FakeAdapter();
    const controller = new UpdateController(adapter);
    await offered(adapter, controller);
    controller.accept();
    adapter.downloads[0]?.done.reject(new Error("signature: does not verify"));
    await flush();
    expect(controller.getSnapshot().phase).toBe("error");
    controller.installAndRelaunch();
    expect(adapter.relaunch).not.toHaveBeenCalled();

    controller.retry();
    expect(controller.getSnapshot()).toMatchObject({ phase: "downloading", percent: 0 });
    adapter.downloads[1]?.done.reject(new Error("again"));
    await flush();
    controller.dismiss();
    expect(controller.getSnapshot()).toEqual({ phase: "idle", version: null, notes: "", percent: 0 });
    controller.retry();
    controller.accept();
    expect(adapter.downloadAndInstall).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["joined", undefined, 1],
    ["started twice", false, 2],
  ] as const)(
    "shares a download in flight for the same adapter between controllers (dedupe %s)",
    async (_name, dedupe, calls) => {
      const adapter = new FakeAdapter();
      const a = new UpdateController(adapter, { dedupeDownloads: dedupe });
      const b = new UpdateController(adapter, { dedupeDownloads: dedupe });
      await offered(adapter, a);
      await offered(adapter, b);
      a.accept();
      b.accept();
      expect(adapter.downloadAndInstall).toHaveBeenCalledTimes(calls);
      adapter.downloads[0]?.progress(40);
      for (const d of adapter.downloads) d.done.resolve();
      await flush();
      expect(a.getSnapshot().phase).toBe("ready");
      expect(b.getSnapshot().phase).toBe("ready");
      if (calls === 1) expect(b.getSnapshot().percent).toBe(100);

      // The record is dropped at the end: a later download starts anew.
      const c = new UpdateController(adapter, { dedupeDownloads: dedupe });
      await offered(adapter, c);
      c.accept();
      expect(adapter.downloadAndInstall).toHaveBeenCalledTimes(calls + 1);
    },
  );

  it("replaces the snapshot on every change and stops notifying an unsubscribed listener", async () => {
    const adapter = new FakeAdapter();
    const controller = new UpdateController(adapter);
    const before = controller.getSnapshot();
    const listener = vi.fn();
    const unsubscribe = controller.subscribe(listener);
    await offered(adapter, controller);
    expect(controller.getSnapshot()).not.toBe(before);
    expect(listener).toHaveBeenCalledTimes(1);
    unsubscribe();
    controller.dismiss();
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe("clampProgress", () => {
  it.each([
    [0, 0],
    [99.9, 99],
    [100, 99],
    [-1, 0],
    [Number.NaN, 0],
    [Number.NEGATIVE_INFINITY, 0],
  ])("%s shows as %s", (value, shown) => expect(clampProgress(value)).toBe(shown));
});
