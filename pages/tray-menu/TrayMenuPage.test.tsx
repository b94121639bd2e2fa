// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { click, render, type Rendered } from "../shared/kit/render_for_test";
import { defineFitHook, TrayMenuPage, type PageHost } from "./TrayMenuPage";

interface Call {
  command: string;
  args: Record<string, unknown>;
}

const defaults = {
  language: "en",
  theme: "system",
  hotkeys: { snip: "F1", pin: "F3", togglePins: "Shift+F3", toggleClickThrough: "Alt+Shift+X" },
};

// A framework stand-in: records every command and answers from a table; a missing answer rejects.
class FakeIpc {
  calls: Call[] = [];
  answers: Record<string, () => unknown> = {
    settings_get: () => defaults,
    update_version: () => "0.12.1",
    resize_tray_menu: () => null,
  };
  readonly label = "tray-menu";
  readonly window = {
    minimize: () => Promise.reject("denied"),
    toggleMaximize: () => Promise.reject("denied"),
    isMaximized: () => Promise.reject("denied"),
    startDragging: () => Promise.reject("denied"),
    close: () => Promise.reject("denied"),
  };
  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const answer = this.answers[command];
    return answer === undefined ? Promise.reject("not answered") : Promise.resolve(answer());
  }
  invokeWithBytes(command: string, args: Record<string, unknown>): Promise<unknown> {
    return this.invoke(command, args);
  }
  listen(): Promise<() => void> {
    return Promise.resolve(() => undefined);
  }
  named(command: string): Call[] {
    return this.calls.filter((c) => c.command === command);
  }
}

// A media query whose answer the test switches.
class FakeDarkQuery extends EventTarget {
  matches = true;
  switchTo(dark: boolean): void {
    this.matches = dark;
    this.dispatchEvent(new Event("change"));
  }
}

let cardHeight = 301.4;
let observers: Array<() => void> = [];

class FakeResizeObserver {
  constructor(private readonly callback: () => void) {}
  observe(): void {
    observers.push(this.callback);
  }
  disconnect(): void {
    observers = observers.filter((o) => o !== this.callback);
  }
}

async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

describe("TrayMenuPage", () => {
  let ipc: FakeIpc;
  let actions: string[];
  let dark: FakeDarkQuery;
  let rendered: Rendered | undefined;

  beforeEach(() => {
    ipc = new FakeIpc();
    actions = [];
    dark = new FakeDarkQuery();
    observers = [];
    cardHeight = 301.4;
    window.__DESKTOP_IPC__ = ipc;
    (window as unknown as { ResizeObserver: unknown }).ResizeObserver = FakeResizeObserver;
    HTMLElement.prototype.getBoundingClientRect = function rect(): DOMRect {
      return { height: this.classList.contains("tvk-traymenu") ? cardHeight : 0 } as DOMRect;
    };
    document.documentElement.className = "";
  });

  afterEach(() => {
    rendered?.unmount();
    rendered = undefined;
    delete window.__DESKTOP_IPC__;
    delete window.__vqTrayFit;
  });

  function mount(withBridge = true): void {
    const host: PageHost = {
      window,
      darkQuery: dark as unknown as MediaQueryList,
      trayCommand: withBridge ? (action) => actions.push(action) : null,
    };
    rendered = render(<TrayMenuPage host={host} />);
  }

  const hotkeys = (): string[] =>
    Array.from(rendered?.container.querySelectorAll(".tvk-traymenu-hotkey") ?? []).map((e) => e.textContent ?? "");

  it("shows empty hotkeys and version until the answers arrive, then the defaults", async () => {
    ipc.answers.settings_get = () => new Promise(() => undefined);
    mount();
    expect(hotkeys()).toEqual(["", "", "", ""]);
    expect(rendered?.container.querySelector(".tvk-traymenu-version")?.textContent).toBe("");
    rendered?.unmount();
    ipc = new FakeIpc();
    window.__DESKTOP_IPC__ = ipc;
    mount();
    await settle();
    expect(hotkeys()).toEqual(["F1", "F3", "Shift+F3", "Alt+Shift+X"]);
    expect(rendered?.container.querySelector(".tvk-traymenu-version")?.textContent).toBe("0.12.1");
  });

  it("loads the settings before the version, and keeps the previous values when a load fails", async () => {
    mount();
    await settle();
    expect(ipc.calls.filter((c) => c.command !== "resize_tray_menu").map((c) => c.command)).toEqual([
      "settings_get",
      "update_version",
    ]);
    delete ipc.answers.settings_get;
    delete ipc.answers.update_version;
    defineFitHook(window);
    act(() => window.__vqTrayFit?.());
    await settle();
    expect(hotkeys()).toEqual(["F1", "F3", "Shift+F3", "Alt+Shift+X"]);
    expect(rendered?.container.querySelector(".tvk-traymenu-version")?.textContent).toBe("0.12.1");
  });

  it("reports the card's height rounded up when the watch starts and on every change", async () => {
    mount();
    await settle();
    expect(ipc.named("resize_tray_menu")[0]?.args).toEqual({ width: 292, height: 302 });
    const before = ipc.named("resize_tray_menu").length;
    cardHeight = 340;
    observers.forEach((o) => o());
    expect(
      ipc
        .named("resize_tray_menu")
        .slice(before)
        .map((c) => c.args),
    ).toEqual([{ width: 292, height: 340 }]);
  });

  it("answers each fit-hook call with a reload and one size report at once", async () => {
    mount();
    defineFitHook(window);
    await settle();
    const resizes = ipc.named("resize_tray_menu").length;
    const gets = ipc.named("settings_get").length;
    act(() => window.__vqTrayFit?.());
    expect(ipc.named("resize_tray_menu").length).toBe(resizes + 1);
    await settle();
    expect(ipc.named("settings_get").length).toBe(gets + 1);
    expect(ipc.named("update_version").length).toBe(gets + 1);
  });

  it("measures the laid-out height, not the box scaled by the entrance animation", async () => {
    mount();
    await settle();
    const card = rendered?.container.querySelector<HTMLElement>(".tvk-traymenu");
    if (!card) throw new Error("no card");
    card.style.height = "300.2px";
    cardHeight = 294.2;
    const before = ipc.named("resize_tray_menu").length;
    observers.forEach((o) => o());
    expect(ipc.named("resize_tray_menu")[before]?.args).toEqual({ width: 292, height: 301 });
  });

  it("a failing size report is swallowed", async () => {
    ipc.answers.resize_tray_menu = () => Promise.reject("window not found: tray-menu");
    mount();
    await settle();
    expect(ipc.named("resize_tray_menu").length).toBeGreaterThan(0);
  });

  it("runs an entry's action on click and hides on Escape", async () => {
    mount();
    await settle();
    click(rendered?.container.querySelector('[data-action="toggle-pins"]'));
    click(rendered?.container.querySelector('[data-action="quit"]'));
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    });
    expect(actions).toEqual(["toggle-pins", "quit", "hide"]);
  });

  it("does nothing on clicks and Escape outside the application", async () => {
    mount(false);
    await settle();
    click(rendered?.container.querySelector('[data-action="snip"]'));
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(actions).toEqual([]);
  });

  it.each([
    ["light", true, true],
    ["dark", false, false],
    ["system", true, false],
    ["system", false, true],
  ] as const)("theme %s with a dark system %s sets the light class: %s", async (theme, systemDark, light) => {
    dark.matches = systemDark;
    ipc.answers.settings_get = () => ({ ...defaults, theme });
    mount();
    await settle();
    expect(document.documentElement.classList.contains("light")).toBe(light);
  });

  it("follows a change of the system appearance and sets the language tag", async () => {
    ipc.answers.settings_get = () => ({ ...defaults, language: "zh-CN" });
    mount();
    await settle();
    expect(document.documentElement.lang).toBe("zh-CN");
    expect(rendered?.container.querySelector(".tvk-traymenu-label")?.textContent).toBe("截图");
    expect(document.documentElement.classList.contains("light")).toBe(false);
    act(() => dark.switchTo(false));
    expect(document.documentElement.classList.contains("light")).toBe(true);
  });

  it("marks quit with the danger style and gives preferences and quit no hotkey field", async () => {
    mount();
    await settle();
    const quit = rendered?.container.querySelector('[data-action="quit"]');
    expect(quit?.classList.contains("is-danger")).toBe(true);
    expect(quit?.querySelector(".tvk-traymenu-hotkey")).toBeNull();
    expect(rendered?.container.querySelector('[data-action="preferences"] .tvk-traymenu-hotkey')).toBeNull();
  });
});
