import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The back end embeds every file of dist/ and serves it under its own origin.
// Hashed names keep the "<name>-<8-character hash>.<ext>" form under /assets/
// that the asset table expects; the page itself carries no inline script, so
// the script digests of the bundle files cover everything that runs.
export default defineConfig({
  plugins: [react()],
  base: "/",
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    // Logic tests run in Node; component tests (*.test.tsx) render into a
    // DOM and talk to a fake bridge (src/api/fakeBridge.ts).
    projects: [
      { extends: true, test: { name: "unit", include: ["src/**/*.test.ts", "lint/*.test.js"], environment: "node" } },
      {
        extends: true,
        test: {
          name: "components",
          include: ["src/**/*.test.tsx"],
          environment: "jsdom",
          // Typing and tabbing in a DOM is slow when every worker runs at once.
          testTimeout: 20_000,
          setupFiles: ["src/test/componentSetup.ts"],
        },
      },
    ],
  },
});
