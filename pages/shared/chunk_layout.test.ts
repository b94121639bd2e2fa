import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { assetName, chunkFor, kitSheetFirst } from "../vite.config";

const at = (path: string): string => resolve(__dirname, "..", path);

describe("chunk layout", () => {
  it.each([
    ["the bridge", at("shared/bridge.ts"), "index"],
    ["a kit component", at("shared/kit/WinHeader.tsx"), "index"],
    ["the theme controller", at("shared/kit/theme.ts"), "index"],
    ["React core", at("node_modules/react/index.js"), "index"],
    ["the JSX runtime", at("node_modules/react/cjs/react-jsx-runtime.production.js"), "index"],
    ["the preload fallback", "\0vite/modulepreload-polyfill.js", "index"],
    ["the CommonJS helpers", "\0commonjsHelpers.js", "index"],
    ["react-dom", at("node_modules/react-dom/client.js"), "ui-kit"],
    ["scheduler", at("node_modules/scheduler/index.js"), "ui-kit"],
    ["react-dom's CommonJS proxy", `\0${at("node_modules/react-dom/client.js")}?commonjs-exports`, "ui-kit"],
    ["the catalogue", at("shared/i18n/catalogue.ts"), "i18n"],
    ["a language table", at("shared/i18n/ja.ts"), "i18n"],
    ["the kit style sheet", at("shared/kit/ui-kit.css"), "ui-kit-style"],
    ["device frames", at("frames/index.ts"), "frames"],
    ["the toolbar", at("toolbar/toolbar.ts"), "toolbar"],
    ["the annotation model", at("annotation/shapes.ts"), "toolbar"],
    ["the magnifier", at("magnifier/magnifier.ts"), "toolbar"],
    ["a page entry", at("settings/main.tsx"), undefined],
    ["the kit demo entry", at("shared/kit-demo/main.tsx"), undefined],
    ["the token sheet", at("shared/kit/tokens.css"), undefined],
    // A classic script of its own: in a shared chunk it would be an import, which a classic script cannot run.
    ["the button report", at("shared/button_report.ts"), undefined],
  ])("%s goes to %s", (_name, id, chunk) => {
    expect(chunkFor(id)).toBe(chunk);
  });

  it("names the kit style sheet ui-kit and everything else by its own name", () => {
    expect(assetName(["ui-kit-style.css"])).toBe("assets/ui-kit-[hash][extname]");
    expect(assetName(["tray-menu.css"])).toBe("assets/[name]-[hash][extname]");
  });
});

describe("style sheet order", () => {
  const page = (links: string[]): string =>
    `<head>\n    <script type="module" src="/assets/p-1.js"></script>\n${links.map((l) => `    ${l}\n`).join("")}  </head>`;
  const own = '<link rel="stylesheet" crossorigin href="/assets/tray-menu-AAAAAAAA.css">';
  const kit = '<link rel="stylesheet" crossorigin href="/assets/ui-kit-BBBBBBBB.css">';

  it("puts the kit sheet before the page's own", () => {
    expect(kitSheetFirst(page([own, kit]))).toBe(page([kit, own]));
  });

  it.each([
    ["already first", [kit, own]],
    ["only the kit", [kit]],
    ["no kit", [own]],
  ])("leaves a page alone when %s", (_name, links) => {
    expect(kitSheetFirst(page(links))).toBe(page(links));
  });
});
