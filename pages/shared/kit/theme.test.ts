import { describe, expect, it } from "vitest";
import { ThemeController, type DarkQuery, type ThemeStorage } from "./theme";

class FakeStorage implements ThemeStorage {
  values = new Map<string, string>();
  writes: [string, string][] = [];
  failRead = false;
  failWrite = false;
  getItem(key: string): string | null {
    if (this.failRead) throw new Error("denied");
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrite) throw new Error("quota");
    this.writes.push([key, value]);
    this.values.set(key, value);
  }
}

class FakeQuery implements DarkQuery {
  matches: boolean;
  listeners = new Set<() => void>();
  added = 0;
  constructor(matches: boolean) {
    this.matches = matches;
  }
  addEventListener(_type: "change", listener: () => void): void {
    this.added += 1;
    this.listeners.add(listener);
  }
  removeEventListener(_type: "change", listener: () => void): void {
    this.listeners.delete(listener);
  }
  flip(matches: boolean): void {
    this.matches = matches;
    for (const listener of [...this.listeners]) listener();
  }
}

function fakeDocument(): {
  document: { documentElement: { classList: { add(n: string): void; remove(n: string): void } } };
  classes: Set<string>;
} {
  const classes = new Set<string>();
  return {
    classes,
    document: {
      documentElement: { classList: { add: (n) => void classes.add(n), remove: (n) => void classes.delete(n) } },
    },
  };
}

describe("ThemeController", () => {
  it.each([
    ["a valid stored value", "light", "light"],
    ["a capitalised value", "Dark", "system"],
    ["an unknown value", "auto", "system"],
    ["nothing stored", undefined, "system"],
  ])("reads %s", (_name, stored, pref) => {
    const storage = new FakeStorage();
    if (stored !== undefined) storage.values.set("tvk.theme", stored);
    expect(new ThemeController({ storage, matchMedia: null, document: fakeDocument().document }).getPref()).toBe(pref);
  });

  it("reads a failing storage as system and uses its own key", () => {
    const storage = new FakeStorage();
    storage.failRead = true;
    expect(new ThemeController({ storage, matchMedia: null }).getPref()).toBe("system");
    const keyed = new FakeStorage();
    keyed.values.set("my.key", "dark");
    expect(new ThemeController({ storage: keyed, storageKey: "my.key", matchMedia: null }).getPref()).toBe("dark");
  });

  it("ignores an unknown preference entirely", () => {
    const storage = new FakeStorage();
    const { document, classes } = fakeDocument();
    const controller = new ThemeController({ storage, matchMedia: new FakeQuery(false), document });
    const calls: string[] = [];
    controller.subscribe((pref) => calls.push(pref));
    controller.setPref("auto");
    controller.setPref("Light");
    expect(controller.getPref()).toBe("system");
    expect(calls).toEqual([]);
    expect(storage.writes).toEqual([]);
    expect(classes.size).toBe(0);
  });

  it("sets, stores, tells and applies a valid preference; a failing write changes nothing else", () => {
    const storage = new FakeStorage();
    const { document, classes } = fakeDocument();
    const controller = new ThemeController({ storage, matchMedia: new FakeQuery(true), document });
    const calls: [string, boolean][] = [];
    const stop = controller.subscribe((pref, dark) => calls.push([pref, dark]));
    controller.setPref("light");
    expect(storage.writes).toEqual([["tvk.theme", "light"]]);
    expect(classes.has("light")).toBe(true);
    storage.failWrite = true;
    controller.setPref("dark");
    expect(controller.getPref()).toBe("dark");
    expect(classes.has("light")).toBe(false);
    stop();
    controller.setPref("light");
    expect(calls).toEqual([
      ["light", false],
      ["dark", true],
    ]);
  });

  it.each([
    ["dark", true, false, true],
    ["dark", false, false, true],
    ["light", true, true, false],
    ["system", true, false, true],
    ["system", false, true, false],
  ] as const)("preference %s with a dark desktop %s: class light %s", (pref, desktopDark, light, dark) => {
    const { document, classes } = fakeDocument();
    const controller = new ThemeController({ storage: null, matchMedia: new FakeQuery(desktopDark), document });
    controller.setPref(pref);
    expect(controller.isDark()).toBe(dark);
    expect(classes.has("light")).toBe(light);
  });

  it("counts system as dark without a media query and follows nothing", () => {
    const { document, classes } = fakeDocument();
    classes.add("light");
    const controller = new ThemeController({ storage: null, matchMedia: null, document });
    const stop = controller.init();
    expect(controller.isDark()).toBe(true);
    expect(classes.has("light")).toBe(false);
    expect(controller.init()).toBe(stop);
    expect(() => stop()).not.toThrow();
  });

  it("follows the desktop live while the preference is system, with one listener", () => {
    const query = new FakeQuery(true);
    const { document, classes } = fakeDocument();
    const controller = new ThemeController({ storage: null, matchMedia: query, document });
    const calls: boolean[] = [];
    controller.subscribe((_pref, dark) => calls.push(dark));
    const stop = controller.init();
    expect(controller.init()).toBe(stop);
    expect(query.added).toBe(1);
    query.flip(false);
    expect(classes.has("light")).toBe(true);
    controller.setPref("dark");
    query.flip(true);
    query.flip(false);
    expect(classes.has("light")).toBe(false);
    expect(calls).toEqual([false, true]);
    controller.setPref("system");
    stop();
    query.flip(true);
    expect(classes.has("light")).toBe(true);
    expect(query.listeners.size).toBe(0);
  });

  it("uses the older addListener form where that is all the engine has", () => {
    const listeners: (() => void)[] = [];
    const query: DarkQuery = {
      matches: false,
      addListener: (l) => void listeners.push(l),
      removeListener: (l) => void listeners.splice(listeners.indexOf(l), 1),
    };
    const controller = new ThemeController({ storage: null, matchMedia: query, document: fakeDocument().document });
    const stop = controller.init();
    expect(listeners).toHaveLength(1);
    stop();
    expect(listeners).toHaveLength(0);
  });
});
