// The update state machine: checks on a schedule and on demand, offers an update, downloads and installs it, and
// restarts into it. No DOM: the dialog renders its snapshot.

export type UpdatePhase = "idle" | "offered" | "downloading" | "ready" | "error";

export interface UpdateSnapshot {
  readonly phase: UpdatePhase;
  readonly version: string | null;
  readonly notes: string;
  readonly percent: number;
}

/** What a check found. */
export interface UpdateInfo {
  version: string;
  notes?: string | undefined;
}

/** The framework side the controller drives. */
export interface UpdateAdapter {
  check(): Promise<UpdateInfo | null>;
  /** Progress is 0 to 100; resolves once the update is downloaded and installed. */
  downloadAndInstall(onProgress: (percent: number) => void): Promise<void>;
  relaunch(): Promise<void>;
}

export interface UpdateControllerOptions {
  checkSchedule?: { initialDelayMs: number; intervalMs: number } | undefined;
  /** Joins a download still in flight for the same adapter instead of starting another (default on). */
  dedupeDownloads?: boolean | undefined;
}

export type CheckAnswer = "available" | "up-to-date" | "error";

/** The page's schedule: the first check 10 s after start, then every 4 hours. */
export const PAGE_CHECK_SCHEDULE = { initialDelayMs: 10_000, intervalMs: 4 * 60 * 60 * 1_000 } as const;

const IDLE: UpdateSnapshot = Object.freeze({ phase: "idle", version: null, notes: "", percent: 0 });

interface Download {
  done: Promise<void>;
  listeners: Set<(percent: number) => void>;
}

// Downloads in flight, by adapter: every controller of the same adapter shares one.
const inFlightDownloads = new WeakMap<UpdateAdapter, Download>();

/** Percent as the dialog shows it before the end: a whole number from 0 to 99 (not a number counts as 0). */
export function clampProgress(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(99, Math.max(0, Math.trunc(value)));
}

export class UpdateController {
  private snapshot: UpdateSnapshot = IDLE;
  private readonly listeners = new Set<() => void>();
  private pending: UpdateInfo | null = null;
  private inFlightCheck: Promise<CheckAnswer> | null = null;
  private initialTimer: ReturnType<typeof setTimeout> | null = null;
  private intervalTimer: ReturnType<typeof setInterval> | null = null;
  private readonly dedupe: boolean;

  constructor(
    private readonly adapter: UpdateAdapter,
    private readonly options: UpdateControllerOptions = {},
  ) {
    this.dedupe = options.dedupeDownloads !== false;
  }

  getSnapshot = (): UpdateSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  checkNow = (): Promise<CheckAnswer> => {
    // An offer, download, finished or failed download stands: nothing new is asked meanwhile.
    if (this.snapshot.phase !== "idle") return Promise.resolve("available");
    if (this.inFlightCheck !== null) return this.inFlightCheck;
    const running = this.runCheck();
    this.inFlightCheck = running;
    const clear = (): void => {
      if (this.inFlightCheck === running) this.inFlightCheck = null;
    };
    running.then(clear, clear);
    return running;
  };

  accept = (): void => {
    if (this.snapshot.phase === "offered") this.download();
  };

  dismiss = (): void => {
    if (this.snapshot.phase !== "offered" && this.snapshot.phase !== "error") return;
    this.pending = null;
    this.set(IDLE);
  };

  retry = (): void => {
    if (this.snapshot.phase === "error") this.download();
  };

  installAndRelaunch = (): void => {
    if (this.snapshot.phase !== "ready") return;
    // A failed restart leaves the dialog at "ready", so Install can be pressed again.
    this.adapter.relaunch().catch((error: unknown) => console.error("relaunch failed", error));
  };

  startSchedule = (): void => {
    const schedule = this.options.checkSchedule;
    if (schedule === undefined || this.initialTimer !== null || this.intervalTimer !== null) return;
    this.initialTimer = setTimeout(() => {
      this.initialTimer = null;
      void this.checkNow();
      this.intervalTimer = setInterval(() => void this.checkNow(), schedule.intervalMs);
    }, schedule.initialDelayMs);
  };

  dispose = (): void => {
    if (this.initialTimer !== null) clearTimeout(this.initialTimer);
    if (this.intervalTimer !== null) clearInterval(this.intervalTimer);
    this.initialTimer = null;
    this.intervalTimer = null;
  };

  private async runCheck(): Promise<CheckAnswer> {
    let found: UpdateInfo | null;
    try {
      found = await this.adapter.check();
    } catch {
      return "error";
    }
    if (found === null) return "up-to-date";
    this.pending = found;
    this.set({ phase: "offered", version: found.version, notes: found.notes ?? "", percent: 0 });
    return "available";
  }

  private download(): void {
    if (this.pending === null || this.snapshot.phase === "downloading" || this.snapshot.phase === "ready") return;
    this.set({ ...this.snapshot, phase: "downloading", percent: 0 });
    const onProgress = (value: number): void => {
      if (this.snapshot.phase !== "downloading") return;
      const percent = clampProgress(value);
      if (percent !== this.snapshot.percent) this.set({ ...this.snapshot, percent });
    };
    this.startOrJoin(onProgress).then(
      () => {
        if (this.snapshot.phase === "downloading") this.set({ ...this.snapshot, phase: "ready", percent: 100 });
      },
      () => {
        if (this.snapshot.phase === "downloading") this.set({ ...this.snapshot, phase: "error" });
      },
    );
  }

  private startOrJoin(onProgress: (percent: number) => void): Promise<void> {
    if (!this.dedupe) return this.adapter.downloadAndInstall(onProgress);
    const running = inFlightDownloads.get(this.adapter);
    if (running !== undefined) {
      running.listeners.add(onProgress);
      return running.done;
    }
    const listeners = new Set([onProgress]);
    let done: Promise<void>;
    try {
      done = this.adapter.downloadAndInstall((percent) => {
        for (const listener of listeners) listener(percent);
      });
    } catch (error) {
      done = Promise.reject(error);
    }
    const record: Download = { done, listeners };
    inFlightDownloads.set(this.adapter, record);
    const forget = (): void => {
      if (inFlightDownloads.get(this.adapter) === record) inFlightDownloads.delete(this.adapter);
    };
    done.then(forget, forget);
    return done;
  }

  private set(next: UpdateSnapshot): void {
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener();
  }
}
