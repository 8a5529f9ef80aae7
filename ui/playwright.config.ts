import { defineConfig } from "@playwright/test";

// Driven by scripts/run-e2e, which starts the back end's loopback host and
// passes its address (with the page token) in MOSSGATE_E2E_URL. The browser is
// the system's Chromium; no browser is ever downloaded.
export default defineConfig({
  testDir: "e2e",
  fullyParallel: false,
  workers: 1,
  retries: 0,
  timeout: 30_000,
  reporter: [["list"]],
  use: {
    headless: true,
    // The page picks its language from the browser; the specs read English texts.
    locale: "en-US",
    launchOptions: {
      executablePath: process.env["MOSSGATE_CHROMIUM"] ?? "/usr/bin/chromium",
      // Playwright gives every launch a fresh, temporary profile of its own.
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    },
  },
});
