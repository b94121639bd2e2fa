import { resolve } from "node:path";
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

export default defineConfig({
  root,
  base: "/",
  build: {
    outDir: resolve(root, "dist"),
    emptyOutDir: true,
    modulePreload: { polyfill: true },
    rollupOptions: {
      input: pageEntries,
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    environment: "node",
  },
});
