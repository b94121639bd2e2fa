// Lint for the pages: the recommended rules of ESLint, typescript-eslint and React's hooks, and the import zones
// that keep one direction between the folders (see `ZONES`).
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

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
  "pin-host/pin_rules.ts",
  "settings/form.ts",
  "settings/settings_state.ts",
  "toolbar/text_editor_rules.ts",
];

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** An import of another top folder, at any depth of "../" (the pages' imports are all relative). */
function folderPattern(folder) {
  const others = FOLDERS.filter((f) => f !== folder && !ZONES[folder].includes(f));
  return {
    regex: `^(\\.\\./)+(${others.map(escape).join("|")})(/|$)`,
    message: `${folder}/ may import only ${["its own folder", ...ZONES[folder].map((f) => `${f}/`)].join(", ")}.`,
  };
}

const PURE_PATTERNS = [
  {
    regex: "(^|/)shared/(bridge|bridge_objects|kit)(/|$|\\.)|^(react|react-dom)(/|$)",
    message: "A pure module takes no bridge, kit or React: give it values and keep the page's glue apart.",
  },
];

const zoneConfigs = FOLDERS.flatMap((folder) => [
  {
    files: [`${folder}/**/*.{ts,tsx}`],
    rules: { "no-restricted-imports": ["error", { patterns: [folderPattern(folder)] }] },
  },
]);

const pureConfigs = PURE.map((path) => {
  const folder = path.split("/")[0];
  return {
    files: [path.endsWith("/**") ? `${path}/*.{ts,tsx}` : path],
    // The annotation model's canvas drawing makes its scratch canvases in the drawn canvas's document.
    ignores: ["annotation/draw.ts"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [folderPattern(folder), ...PURE_PATTERNS] }],
      "no-restricted-globals": ["error", "window", "document", "navigator", "localStorage"],
    },
  };
});

export default tseslint.config(
  { ignores: ["node_modules/", "dist/", "dist-kit-demo/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks },
    rules: {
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
  ...zoneConfigs,
  ...pureConfigs,
);
