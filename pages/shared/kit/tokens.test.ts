import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The token table: name, dark value (root element), light value (root element with the class light).
const TOKENS: [string, string, string][] = [
  ["--bg", "#191b21", "#f6f6f8"],
  ["--surface", "#22252d", "#ffffff"],
  ["--surface-2", "rgba(255,255,255,.045)", "#fafafb"],
  ["--border", "rgba(255,255,255,.075)", "rgba(0,0,0,.065)"],
  ["--border-strong", "rgba(255,255,255,.14)", "rgba(0,0,0,.11)"],
  ["--text", "#f1f2f6", "#1c1e24"],
  ["--text-2", "#a3aab8", "#676e7b"],
  ["--brand", "#5588ff", "#2f6bf3"],
  ["--brand-strong", "#6d99ff", "#2458d6"],
  ["--danger", "#f2656a", "#e5484d"],
  ["--ok", "#3ecf74", "#2aa35d"],
  ["--warn", "#e6a23c", "#d98a12"],
  ["--focus-ring", "rgba(85,136,255,.42)", "rgba(47,107,243,.3)"],
  ["--sel-bg", "rgba(85,136,255,.16)", "rgba(47,107,243,.1)"],
  ["--radius-md", "9px", "9px"],
  ["--radius-lg", "14px", "14px"],
  ["--shadow-overlay", "0 10px 34px rgba(10,14,22,.4)", "0 10px 34px rgba(10,14,22,.4)"],
  [
    "--card-shadow",
    "0 1px 2px rgba(0,0,0,.28), 0 8px 26px rgba(0,0,0,.26)",
    "0 1px 2px rgba(16,24,40,.04), 0 6px 22px rgba(16,24,40,.055)",
  ],
  ["--inset", "rgba(255,255,255,.065)", "rgba(118,118,128,.075)"],
  ["--switch-off", "rgba(120,124,138,.55)", "rgba(120,120,128,.3)"],
  ["--thumb", "#f4f5f8", "#ffffff"],
  ["--sidebar-bg", "#16181d", "#f0f0f3"],
];

const sheet = readFileSync(resolve(__dirname, "tokens.css"), "utf8");

function block(selector: string): Map<string, string> {
  const start = sheet.indexOf(`${selector} {`);
  const body = sheet.slice(start + selector.length + 2, sheet.indexOf("}", start));
  const out = new Map<string, string>();
  for (const declaration of body.split(/;\s*\n/)) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    out.set(
      declaration.slice(0, colon).trim(),
      declaration
        .slice(colon + 1)
        .trim()
        .replace(/;$/, ""),
    );
  }
  return out;
}

// "rgba(255, 255, 255, 0.045)" and "rgba(255,255,255,.045)" are the same value.
const normal = (value: string): string =>
  value
    .replace(/\s*,\s*/g, ",")
    .replace(/\b0\./g, ".")
    .replace(/\s+/g, " ")
    .trim();

describe("token sheet", () => {
  const dark = block(":root");
  const light = block(":root.light");

  it.each(TOKENS)("%s is %s dark and %s light", (name, darkValue, lightValue) => {
    expect(normal(dark.get(name) ?? "")).toBe(normal(darkValue));
    expect(normal(light.get(name) ?? "")).toBe(normal(lightValue));
  });

  it("draws the chevron in each set's secondary text colour and declares the colour scheme", () => {
    expect(dark.get("--chev")).toContain("stroke='%23a3aab8'");
    expect(light.get("--chev")).toContain("stroke='%23676e7b'");
    for (const chev of [dark.get("--chev"), light.get("--chev")]) {
      expect(chev).toContain("M1 1l4 4 4-4");
      expect(chev).toContain("stroke-width='1.6'");
      expect(chev).toContain("width='10' height='6'");
    }
    expect(dark.get("color-scheme")).toBe("dark");
    expect(light.get("color-scheme")).toBe("light");
  });
});
