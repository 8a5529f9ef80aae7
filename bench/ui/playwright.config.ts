import { defineConfig } from "@playwright/test";

// The interface benchmarks: run through bench/ui/run, which starts the back
// end's loopback host like the end-to-end tests. Figures are printed, not
// asserted: a benchmark reports, a test decides.
export default defineConfig({
  testDir: ".",
  testMatch: /.*\.bench\.ts$/,
  workers: 1,
  retries: 0,
  timeout: 120_000,
  reporter: [["list"]],
  use: {
    headless: true,
    locale: "en-US",
    launchOptions: {
      executablePath: process.env["MOSSGATE_CHROMIUM"] ?? "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
    },
  },
});
