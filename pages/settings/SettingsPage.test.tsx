// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { blur, click, focus, render, texts, type, type Rendered } from "../shared/kit/render_for_test";
import type { UpdateAdapter, UpdateInfo } from "../shared/update/controller";
import type { NativeCalls } from "../shared/update/framework_adapter";
import { startUpdates } from "./updates";
import { asSettingsRecord, type SettingsRecord } from "./form";
import type { SettingsHost } from "./host";
import type { StartPageUpdates } from "./page_hooks";
import { SettingsPage } from "./SettingsPage";

const BASE = asSettingsRecord({})!;
BASE.hotkeys = { snip: "F1", pin: "F3", togglePins: "Shift+F3", toggleClickThrough: "Alt+Shift+X" };

/** A core that normalises like the real one for the fields these tests touch, and answers when told to. */
function fakeCore() {
  let stored: SettingsRecord = structuredClone(BASE);
  const candidates: SettingsRecord[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const held: (() => void)[] = [];
  const invoked: [string, Record<string, unknown>][] = [];
  const pauses: boolean[] = [];
  let hold = false;
  const normalise = (c: SettingsRecord): SettingsRecord => {
    const n = structuredClone(c);
    if (!(Number.isInteger(n.output.jpegQuality) && n.output.jpegQuality >= 0 && n.output.jpegQuality <= 100))
      n.output.jpegQuality = 90;
    if (n.hotkeys.snip === "") n.hotkeys.snip = "F1";
    return n;
  };
  const host: SettingsHost = {
    settings: {
      get: async () => structuredClone(stored),
      save: async (candidate) => {
        const c = candidate as SettingsRecord;
        candidates.push(structuredClone(c));
        inFlight += 1;
        maxInFlight = Math.max(maxInFlight, inFlight);
        if (hold) await new Promise<void>((resolve) => held.push(resolve));
        inFlight -= 1;
        const keys = Object.values(c.hotkeys);
        if (new Set(keys).size !== keys.length) return { ok: false, error: `hotkey ${c.hotkeys.pin} is used twice` };
        stored = normalise(c);
        return { ok: true, config: structuredClone(stored) };
      },
      chooseQuickSaveDir: async () => "/picked",
      defaultQuickSavePath: async () => "/home/u/Desktop/Screenshot-$yyyyMMdd-HHmmss$.png",
      updateEnabled: async () => false,
      showWindow: async () => null,
      pauseHotkeys: async (paused: boolean) => {
        pauses.push(paused);
        return null;
      },
      appVersion: async () => "1.2.3",
      ocrAvailable: async () => true,
      openExternal: async () => null,
    },
    window: { minimize: async () => null, close: async () => null },
    invoke: async (command: string, args?: Record<string, unknown>) => {
      invoked.push([command, args ?? {}]);
      if (command === "sync_history") return [] as never;
      if (command === "sync_status")
        return { phase: { phase: "disabled" }, hasPassword: true, failedPending: 0 } as never;
      if (command === "sync_test_connection") return Promise.reject("sync_auth_failed") as never;
      return null as never;
    },
    listen: async () => () => undefined,
    toggleMaximize: () => undefined,
    isMaximized: async () => false,
    startupUrls: async () => [],
  };
  return {
    host,
    candidates,
    stored: () => stored,
    invoked,
    pauses,
    maxInFlight: () => maxInFlight,
    hold: () => {
      hold = true;
    },
    release: () => {
      hold = false;
      held.splice(0).forEach((resolve) => resolve());
    },
  };
}

const flush = async (): Promise<void> => {
  for (let i = 0; i < 6; i += 1) await act(async () => undefined);
};

let page: Rendered | null = null;
afterEach(async () => {
  page?.unmount();
  page = null;
  await flush();
});

async function open(core: ReturnType<typeof fakeCore>, updates?: StartPageUpdates): Promise<HTMLElement> {
  page = render(<SettingsPage host={core.host} glue={null} applyTheme={() => undefined} startUpdates={updates} />);
  await flush();
  return page.container;
}

const field = (root: HTMLElement, selector: string) => root.querySelector(selector) as HTMLInputElement;

describe("settings page", () => {
  it("shows the stored value after a save, keeps the previous value for an emptied number field", async () => {
    const core = fakeCore();
    const root = await open(core);
    const jpeg = field(root, "#sec-output input[type=number]");
    focus(jpeg);
    type(jpeg, "150");
    blur(jpeg);
    await flush();
    expect(core.candidates.at(-1)?.output.jpegQuality).toBe(150);
    expect(jpeg.value).toBe("90");
    focus(jpeg);
    type(jpeg, "");
    blur(jpeg);
    await flush();
    expect(core.candidates.at(-1)?.output.jpegQuality).toBe(90);
  });

  it("queues saves: the second waits for the first and builds on what it stored", async () => {
    const core = fakeCore();
    const root = await open(core);
    core.hold();
    const [blurSwitch, loginSwitch] = [
      ...root.querySelectorAll<HTMLInputElement>("#sec-behavior input[type=checkbox]"),
    ];
    click(blurSwitch);
    click(loginSwitch);
    await flush();
    core.release();
    await flush();
    core.release();
    await flush();
    expect(core.maxInFlight()).toBe(1);
    expect(core.candidates).toHaveLength(2);
    expect(core.stored().behavior).toMatchObject({ cancelOnBlur: false, launchAtLogin: true });
  });

  it("a duplicate hotkey shows the core's sentence and returns the field to the stored accelerator", async () => {
    const core = fakeCore();
    const root = await open(core);
    const pin = field(root, "input[data-hotkey=pin]");
    focus(pin);
    expect(texts(root, ".status-line")[0]).toBe("Press the hotkey; Esc to cancel, Backspace to clear");
    act(() => {
      pin.dispatchEvent(new KeyboardEvent("keydown", { key: "F1", bubbles: true, cancelable: true }));
    });
    await flush();
    expect(texts(root, ".status-line")[0]).toBe("hotkey F1 is used twice");
    expect(texts(root, ".toast")[0]).toBe("Save failed");
    expect(pin.value).toBe("F3");
  });

  it("lets go of the global hotkeys while a field records, and takes them again however it ends", async () => {
    const core = fakeCore();
    const root = await open(core);
    const snip = field(root, "input[data-hotkey=snip]");
    focus(snip);
    await flush();
    expect(core.pauses).toEqual([true]);
    act(() => {
      snip.dispatchEvent(new KeyboardEvent("keydown", { key: "F2", bubbles: true, cancelable: true }));
    });
    await flush();
    expect(core.pauses).toEqual([true, false]);
    expect(core.candidates.at(-1)?.hotkeys.snip).toBe("F2");
    focus(field(root, "input[data-hotkey=pin]"));
    await flush();
    blur(field(root, "input[data-hotkey=pin]"));
    await flush();
    expect(core.pauses).toEqual([true, false, true, false]);
  });

  it("Backspace stores the hotkey's default; Escape saves nothing", async () => {
    const core = fakeCore();
    const root = await open(core);
    const snip = field(root, "input[data-hotkey=snip]");
    focus(snip);
    act(() => {
      snip.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    });
    await flush();
    expect(core.candidates).toHaveLength(0);
    blur(snip);
    focus(snip);
    act(() => {
      snip.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", bubbles: true, cancelable: true }));
    });
    await flush();
    expect(core.candidates.at(-1)?.hotkeys.snip).toBe("");
    expect(snip.value).toBe("F1");
  });

  it("switches every text at once when the language changes, the toast already in the new language", async () => {
    const core = fakeCore();
    const root = await open(core);
    const select = root.querySelector("#sec-general select") as HTMLSelectElement;
    act(() => {
      select.value = "ja";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    expect(core.stored().language).toBe("ja");
    expect(texts(root, ".nav-label")).toEqual([
      "アカウント",
      "同期",
      "一般",
      "ショートカットキー",
      "出力",
      "フレーム",
      "動作",
      "情報",
    ]);
    expect(texts(root, ".toast")[0]).toBe("設定を保存しました");
  });

  it("Browse fills the chosen folder and the file name, then saves", async () => {
    const core = fakeCore();
    const root = await open(core);
    click([...root.querySelectorAll<HTMLButtonElement>("#sec-output button")].find((b) => b.textContent === "Browse…"));
    await flush();
    expect(core.candidates.at(-1)?.output.quickSavePath).toBe("/picked/Screenshot-$yyyyMMdd-HHmmss$.png");
  });

  it("previews the file the quick save writes, under the home folder, while typing and from the default", async () => {
    const core = fakeCore();
    const root = await open(core);
    const year = new Date().getFullYear();
    const preview = () => texts(root, "#sec-output .preview-line")[0];
    expect(preview()).toMatch(new RegExp(`^Will save as: /home/u/Desktop/Screenshot-${year}\\d{4}-\\d{6}\\.png `));
    const path = field(root, "#sec-output input.wide-field");
    focus(path);
    type(path, "~/Shots/$yyyy$/a");
    expect(preview()).toBe(`Will save as: /home/u/Shots/${year}/a.png (based on actual save time)`);
    type(path, "Shots\\$yyyy$\\a");
    expect(preview()).toBe(`Will save as: /home/u/Shots/${year}/a.png (based on actual save time)`);
  });

  it("sync pane: a missing server stops Test connection, a refusal is put in words, Enter on an empty password clears the stored one", async () => {
    const core = fakeCore();
    const root = await open(core);
    const buttons = () => [...root.querySelectorAll<HTMLButtonElement>("#sec-sync button")];
    click(buttons().find((b) => b.textContent === "Test connection"));
    await flush();
    expect(texts(root, ".tvk-sync-message")[0]).toBe("Fill in the server URL first");
    expect(core.invoked.some(([command]) => command === "sync_test_connection")).toBe(false);

    const [, server, user] = [...root.querySelectorAll<HTMLInputElement>("#sec-sync input")];
    focus(server);
    type(server, " https://dav.test/ ");
    blur(server);
    focus(user);
    type(user, "me");
    blur(user);
    await flush();
    expect(core.stored().sync).toMatchObject({ serverUrl: "https://dav.test/", username: "me" });
    click(buttons().find((b) => b.textContent === "Test connection"));
    await flush();
    expect(texts(root, ".tvk-sync-message")[0]).toBe("Authentication failed — check account and app password");

    const password = root.querySelector<HTMLInputElement>("#sec-sync input[type=password]");
    act(() => {
      password?.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    });
    await flush();
    expect(core.invoked.find(([command]) => command === "sync_set_password")?.[1]).toEqual({ password: "" });
    expect(texts(root, ".tvk-sync-message")[0]).toBe("Password cleared");
  });
});

describe("settings page with the updater", () => {
  // The real update parts over a native side that allows checks and an adapter whose check answers when told to.
  function updater(allowed = true) {
    let answer: (info: UpdateInfo | null) => void = () => undefined;
    const adapter: UpdateAdapter = {
      check: vi.fn(() => new Promise<UpdateInfo | null>((resolve) => (answer = resolve))),
      downloadAndInstall: vi.fn(async () => undefined),
      relaunch: vi.fn(async () => undefined),
    };
    const native: NativeCalls = {
      invoke: async <T,>(command: string): Promise<T> => {
        if (command === "update_auto_check_enabled") return allowed as T;
        if (command === "settings_window_show") return null as T;
        throw new Error(`unexpected ${command}`);
      },
      listen: async () => () => undefined,
    };
    const start: StartPageUpdates = (options) => startUpdates({ ...options, native, adapter });
    return { start, adapter, answer: (info: UpdateInfo | null) => answer(info) };
  }
  const checkButton = (root: HTMLElement) => root.querySelector<HTMLButtonElement>("#sec-about .tvk-btn");
  const dialogTitle = () => document.body.querySelector(".tvk-update .tvk-dialog-title")?.textContent ?? null;

  it("hides the update button without the updater", async () => {
    const root = await open(fakeCore());
    expect(checkButton(root)).toBeNull();
  });

  it("the about pane's button runs the check, reads Checking while it runs, toasts the offer; the dialog follows the language", async () => {
    const core = fakeCore();
    const update = updater();
    const root = await open(core, update.start);
    expect(checkButton(root)?.textContent).toBe("Check for updates");
    click(checkButton(root));
    await flush();
    expect(update.adapter.check).toHaveBeenCalledTimes(1);
    expect(checkButton(root)?.textContent).toBe("Checking…");
    expect(checkButton(root)?.disabled).toBe(true);
    update.answer({ version: "0.13.0", notes: "Faster capture" });
    await flush();
    expect(checkButton(root)?.textContent).toBe("Check for updates");
    expect(checkButton(root)?.disabled).toBe(false);
    expect(texts(root, ".toast")[0]).toBe("Version 0.13.0 available — confirm in the dialog.");
    expect(dialogTitle()).toBe("New version 0.13.0");

    const select = root.querySelector("#sec-general select") as HTMLSelectElement;
    act(() => {
      select.value = "de";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    expect(dialogTitle()).toBe("Neue Version 0.13.0");

    page?.unmount();
    page = null;
    await flush();
    expect(document.body.querySelector(".tvk-update")).toBeNull();
  });

  it("with checks off the button toasts that the service is unavailable and asks nothing", async () => {
    const update = updater(false);
    const root = await open(fakeCore(), update.start);
    click(checkButton(root));
    await flush();
    expect(update.adapter.check).not.toHaveBeenCalled();
    expect(texts(root, ".toast.is-error")[0]).toBe("Update service is not configured in this build.");
    expect(checkButton(root)?.disabled).toBe(false);
  });
});
