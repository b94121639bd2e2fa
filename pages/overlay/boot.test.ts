// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { OverlaySnipApi } from "../shared/bridge_objects";
import { getStrings } from "../shared/i18n/catalogue";
import { bootOverlay } from "./boot";
import { renderKeyHints } from "./key_hints";

// Every command answers null (the frozen screen answers `frozen`); the names called are kept in order.
function fakeApi(frozen: unknown): OverlaySnipApi & { calls: string[] } {
  const calls: string[] = [];
  return new Proxy({} as OverlaySnipApi & { calls: string[] }, {
    get: (_target, name) => {
      if (name === "calls") return calls;
      return () => {
        calls.push(String(name));
        return Promise.resolve(name === "getFrozenScreen" ? frozen : null);
      };
    },
  });
}

describe("bootOverlay", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["no frozen screen", null, "[overlay] no frozen screen for display"],
    ["a malformed frozen screen", { physical: { width: 0, height: 0 } }, "[overlay] boot failed:"],
  ])("cancels the session for %s", async (_name, frozen, message) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const api = fakeApi(frozen);
    expect(await bootOverlay({ api })).toBeNull();
    expect(api.calls).toEqual(["heartbeat", "getFrozenPixels", "getFrozenScreen", "finishCancel"]);
    expect(error.mock.calls[0]?.[0]).toBe(message);
  });
});

describe("renderKeyHints", () => {
  it("fills the panel with the title and one row per hint, keys split into kbd elements, and shows it", () => {
    const panel = document.createElement("div");
    panel.hidden = true;
    const de = getStrings("de");
    renderKeyHints(panel, de.hints.title, de.hints.rows);
    expect(panel.hidden).toBe(false);
    expect(panel.querySelector(".hint-title")?.textContent).toBe("Tastenkürzel");
    const rows = [...panel.querySelectorAll(".hint-row")];
    expect(rows).toHaveLength(de.hints.rows.length);
    expect([...(rows[1]?.querySelectorAll("kbd") ?? [])].map((k) => k.textContent)).toEqual(["W", "A", "S", "D"]);
    expect(rows[1]?.querySelector(".hint-action")?.textContent).toBe(de.hints.rows[1]?.action);
  });

  it("puts texts in as text, never as markup", () => {
    const panel = document.createElement("div");
    renderKeyHints(panel, "<b>t</b>", [{ keys: "<i>x</i>", action: "<img src=x>" }]);
    expect(panel.querySelector("b, i, img")).toBeNull();
    expect(panel.querySelector(".hint-action")?.textContent).toBe("<img src=x>");
  });
});
