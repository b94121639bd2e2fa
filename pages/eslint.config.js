// Lint for the pages: the recommended rules of ESLint, typescript-eslint and React's hooks, and the import zones
// that keep one direction between the folders (see `ZONES`). The zones are checked on the file an import resolves
// to (TypeScript's resolution, as the compiler and the bundler see it), so a relative path, a barrel or an alias
// that lands in a forbidden folder fails however it is written.
import js from "@eslint/js";
import { createTypeScriptImportResolver } from "eslint-import-resolver-typescript";
import importX from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import tseslint from "typescript-eslint";

const HERE = import.meta.dirname;

/** The folders each page or model folder may import, besides its own; none may import a folder not listed. */
const ZONES = {
  // The base: the bridge, the conventions, the kit, the catalogue, the geometry types.
  shared: [],
  // Models and widgets that pages share.
  annotation: ["shared"],
  magnifier: ["shared"],
  frames: ["shared"],
  toolbar: ["shared", "annotation"],
  // The pages: each imports the layers below it and never another page.
  overlay: ["shared", "annotation", "magnifier", "frames", "toolbar"],
  "pin-host": ["shared", "annotation", "magnifier", "toolbar"],
  settings: ["shared", "frames"],
  "tray-menu": ["shared"],
  "scroll-hud": ["shared"],
  "scroll-shade": ["shared"],
  print: ["shared"],
};
const FOLDERS = Object.keys(ZONES);

/** Modules kept free of the DOM, the bridge and React: plain functions of values, tested without a page. */
const PURE = [
  "annotation/**",
  "magnifier/magnifier_layout.ts",
  "magnifier/magnifier_state.ts",
  "shared/geometry.ts",
  "overlay/geometry.ts",
  "overlay/frozen_crop.ts",
  "overlay/selection_drag.ts",
  "overlay/overlay_state.ts",
  "pin-host/geometry.ts",
  "pin-host/host_state.ts",
  "pin-host/pin_rules.ts",
  "settings/form.ts",
  "settings/settings_state.ts",
  "toolbar/text_editor_rules.ts",
];

/** The built output and the packages: folders of the pages' tree that are not pages' code. */
const NOT_CODE = new Set(["node_modules", "dist", "dist-kit-demo"]);

// Every folder of the pages is in the table, so a new one cannot import around it.
for (const entry of readdirSync(HERE, { withFileTypes: true })) {
  if (entry.isDirectory() && !entry.name.startsWith(".") && !NOT_CODE.has(entry.name) && !(entry.name in ZONES)) {
    throw new Error(`eslint.config.js: pages/${entry.name}/ is in no zone; add it to ZONES and ARCHITECTURE.md`);
  }
}
// A folder may import whatever the folders it imports may, so a barrel of one of them (an index.ts re-exporting
// its folder, checked by that folder's own zone) brings nothing its importer may not have.
for (const [folder, allowed] of Object.entries(ZONES)) {
  for (const below of allowed) {
    const missing = ZONES[below].filter((f) => !allowed.includes(f));
    if (missing.length > 0) {
      throw new Error(
        `eslint.config.js: ${folder} imports ${below}, which imports ${missing.join(", ")}; allow those too`,
      );
    }
  }
}

/** The zone of a folder: every other folder of the table it may not import, wherever the import resolves. */
function folderZone(folder) {
  return {
    target: `./${folder}`,
    from: FOLDERS.filter((f) => f !== folder && !ZONES[folder].includes(f)).map((f) => `./${f}`),
    message: `${folder}/ may import only ${["its own folder", ...ZONES[folder].map((f) => `${f}/`)].join(", ")}.`,
  };
}
const FOLDER_ZONES = FOLDERS.map(folderZone).filter((zone) => zone.from.length > 0);

/** What a pure module may not reach, on top of its folder's zone; its target is every file the config applies to. */
const PURE_ZONES = [
  {
    target: ".",
    // React resolves to its types (node_modules/@types) for the resolver, to its code for the bundler.
    from: [
      "./shared/bridge.ts",
      "./shared/bridge_objects.ts",
      "./shared/kit",
      ...["react", "react-dom"].flatMap((p) => [`./node_modules/${p}`, `./node_modules/@types/${p}`]),
    ],
    message: "A pure module takes no bridge, kit or React: give it values and keep the page's glue apart.",
  },
  {
    // A barrel re-exports modules this check does not follow: a pure module names the module it uses.
    target: ".",
    from: ["./**/index.ts", "./**/index.tsx"],
    message: "A pure module imports the module it uses, not a barrel (index.ts), which may bring the bridge or kit.",
  },
];

const restrictedPaths = (zones) => ["error", { basePath: HERE, zones }];

const pureConfigs = PURE.map((path) => ({
  files: [path.endsWith("/**") ? `${path}/*.{ts,tsx}` : path],
  // The annotation model's canvas drawing makes its scratch canvases in the drawn canvas's document.
  ignores: ["annotation/draw.ts"],
  rules: {
    "import-x/no-restricted-paths": restrictedPaths([...FOLDER_ZONES, ...PURE_ZONES]),
    "no-restricted-globals": ["error", "window", "document", "navigator", "localStorage"],
  },
}));

export default tseslint.config(
  { ignores: ["node_modules/", "dist/", "dist-kit-demo/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks, "import-x": importX },
    settings: {
      "import-x/resolver-next": [createTypeScriptImportResolver({ project: join(HERE, "tsconfig.json") })],
    },
    rules: {
      // An import the resolver cannot follow would pass the zones unchecked.
      "import-x/no-unresolved": "error",
      "import-x/no-restricted-paths": restrictedPaths(FOLDER_ZONES),
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      // A leading underscore marks a parameter or binding left unused on purpose (an interface's argument, a
      // field taken out of a rest spread).
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
    },
  },
  ...pureConfigs,
);
