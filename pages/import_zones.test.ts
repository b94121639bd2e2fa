// The import zones of eslint.config.js, run by ESLint itself on small files placed in the folders: an import that
// lands in a folder its file may not use fails however its path is written, and the allowed ones pass.
import { ESLint } from "eslint";
import { beforeAll, describe, expect, it } from "vitest";

const ZONE_RULE = "import-x/no-restricted-paths";

let eslint: ESLint;
beforeAll(() => {
  eslint = new ESLint({ cwd: import.meta.dirname });
});

/** The rules that report on `code` as the file `file` (a path under pages/ that need not exist). */
async function reportedRules(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: file });
  return (result?.messages ?? []).map((message) => message.ruleId ?? message.message);
}

describe("import zones", { timeout: 120_000 }, () => {
  it.each([
    ["a relative path into another page", "settings/probe.ts", 'import "../overlay/geometry";'],
    ["a barrel of a folder the page may not use", "pin-host/probe.ts", 'import { findFrame } from "../frames";'],
    ["a path that passes through an allowed folder", "settings/probe.ts", 'import "../shared/../toolbar/toolbar";'],
    ["a path that starts in its own folder", "settings/probe.ts", 'import "./../toolbar/toolbar";'],
    ["a dynamic import", "scroll-hud/probe.ts", 'export const load = () => import("../settings/form");'],
    ["a type-only import", "shared/probe.ts", 'import type { BoxShape } from "../annotation/shapes";'],
    ["the bridge in a pure module", "annotation/probe.ts", 'import "../shared/bridge";'],
    ["React in a pure module", "magnifier/magnifier_state.ts", 'import "react";'],
    ["a barrel in a pure module", "overlay/geometry.ts", 'import "../frames";'],
  ])("fails %s", async (_name, file, code) => {
    expect(await reportedRules(file, code)).toContain(ZONE_RULE);
  });

  it("fails an import it cannot resolve, which it could not check", async () => {
    expect(await reportedRules("settings/probe.ts", 'import "../settings2/form";')).toContain("import-x/no-unresolved");
  });

  it.each([
    ["a barrel of an allowed folder", "settings/probe.ts", 'import { findFrame } from "../frames";\nfindFrame("");'],
    ["a module of an allowed folder", "pin-host/probe.ts", 'import "../toolbar/toolbar";'],
    ["its own folder", "overlay/probe.ts", 'import "./geometry";'],
    ["a package", "settings/probe.ts", 'import "react";'],
  ])("passes %s", async (_name, file, code) => {
    expect(await reportedRules(file, code)).toEqual([]);
  });
});
