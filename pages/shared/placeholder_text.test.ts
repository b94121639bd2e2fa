import { describe, expect, it } from "vitest";
import { placeholderText } from "./placeholder_text";

describe("placeholderText", () => {
  it.each([
    ["settings", "Varnel settings"],
    ["tray-menu", "Varnel tray-menu"],
  ])("names page %s", (page, text) => {
    expect(placeholderText(page)).toBe(text);
  });
});
