import { relative, resolve, sep } from "node:path";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const root = __dirname;

// One entry per packaged page; the native side embeds everything under dist/.
export const pageEntries: Record<string, string> = {
  settings: resolve(root, "settings/index.html"),
  "tray-menu": resolve(root, "tray-menu/index.html"),
  overlay: resolve(root, "overlay/index.html"),
  "pin-host": resolve(root, "pin-host/index.html"),
  "scroll-hud": resolve(root, "scroll-hud/index.html"),
  "scroll-shade": resolve(root, "scroll-shade/index.html"),
  print: resolve(root, "print.html"),
};

/**
 * The script the framework runs first in a window whose keys wait for the page's clicks: built on its own, under a
 * fixed name the program hands the framework (src/app/packaged_context.cpp), imported by no page.
 */
export const BUTTON_REPORT_SOURCE = "shared/button_report.ts";
export const BUTTON_REPORT_FILE = "framework/button-report.js";
const BUTTON_REPORT_ENTRY = "button-report";

/** The kit style sheet's chunk: CSS only, so it is emitted as a style sheet and no script. */
const KIT_STYLE_CHUNK = "ui-kit-style";

/**
 * The fixed chunk layout: "index" (bridge, conventions, UI kit, theme, React core, the module-preload
 * fallback; imports nothing), "ui-kit" (react-dom and scheduler), "i18n" (the catalogue), "frames",
 * "toolbar" (the toolbar, the annotation model and the magnifier); the kit style sheet becomes "ui-kit-<hash>.css".
 */
export function chunkFor(id: string): string | undefined {
  const path = id.startsWith("\0")
    ? id
    : relative(root, id.split("?")[0] ?? id)
        .split(sep)
        .join("/");
  if (id.startsWith("\0")) {
    if (id.includes("modulepreload-polyfill") || id.includes("commonjsHelpers")) return "index";
    if (/node_modules\/(react-dom|scheduler)\//.test(id)) return "ui-kit";
    if (/node_modules\/react\//.test(id)) return "index";
    return undefined;
  }
  if (/(^|\/)node_modules\/(react-dom|scheduler)\//.test(path)) return "ui-kit";
  if (/(^|\/)node_modules\/react\//.test(path)) return "index";
  if (path === "shared/kit/ui-kit.css") return KIT_STYLE_CHUNK;
  // The token sheet joins the style sheet of the page that imports it (the tray menu's).
  if (path.startsWith("shared/kit-demo/") || path === "shared/kit/tokens.css") return undefined;
  if (path === BUTTON_REPORT_SOURCE) return undefined;
  if (path.startsWith("shared/i18n/")) return "i18n";
  if (path.startsWith("shared/")) return "index";
  if (path.startsWith("frames/")) return "frames";
  // The annotation model and the magnifier go with the toolbar: the overlay and the pin host load them together.
  if (path.startsWith("toolbar/") || path.startsWith("annotation/") || path.startsWith("magnifier/")) return "toolbar";
  return undefined;
}

export function assetName(names: readonly string[]): string {
  if (names.includes(`${KIT_STYLE_CHUNK}.css`)) return "assets/ui-kit-[hash][extname]";
  return "assets/[name]-[hash][extname]";
}

/**
 * Moves the kit style sheet's link before the page's own style sheets, so page rules that style kit classes
 * come later in the cascade (the bundler lists a page's own sheet first).
 */
export function kitSheetFirst(html: string): string {
  const lines = html.split("\n");
  const isSheet = (line: string): boolean => line.trimStart().startsWith('<link rel="stylesheet"');
  const kit = lines.findIndex((line) => isSheet(line) && /href="\/assets\/ui-kit-[^"]*\.css"/.test(line));
  const first = lines.findIndex(isSheet);
  if (kit < 0 || first < 0 || first >= kit) return html;
  const [link] = lines.splice(kit, 1);
  lines.splice(first, 0, link ?? "");
  return lines.join("\n");
}

function kitSheetFirstPlugin(): Plugin {
  return {
    name: "varnel-kit-sheet-first",
    enforce: "post",
    transformIndexHtml: { order: "post", handler: (html) => kitSheetFirst(html) },
  };
}

/** The kit demo for the web-view test: never packaged, built only in its own mode into its own folder. */
export const KIT_DEMO_MODE = "kit-demo";

export default defineConfig(({ mode }) => ({
  root,
  base: "/",
  plugins: [kitSheetFirstPlugin()],
  build: {
    outDir: resolve(root, mode === KIT_DEMO_MODE ? "dist-kit-demo" : "dist"),
    emptyOutDir: true,
    modulePreload: { polyfill: true },
    rollupOptions: {
      input:
        mode === KIT_DEMO_MODE
          ? { "kit-demo": resolve(root, "shared/kit-demo/index.html") }
          : { ...pageEntries, [BUTTON_REPORT_ENTRY]: resolve(root, BUTTON_REPORT_SOURCE) },
      output: {
        entryFileNames: (chunk) =>
          chunk.name === BUTTON_REPORT_ENTRY ? BUTTON_REPORT_FILE : "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (info) => assetName(info.names),
        manualChunks: (id) => chunkFor(id),
      },
    },
  },
  test: {
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**", "dist-*/**"],
    environment: "node",
    // The first jsdom test of a file pays for loading React and the page; on a loaded CI machine that alone can
    // pass vitest's 5 s default.
    testTimeout: 30_000,
  },
}));
