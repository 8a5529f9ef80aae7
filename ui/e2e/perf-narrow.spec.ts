import { expect, test } from "@playwright/test";

import { sidewaysTrouble } from "./layout";
import { openPerformance, pageOverStandin } from "./standin";

// The performance view in a 960 px window with the copilot panel open beside
// it: every table fits what is left, the busiest collections too.

test.describe.serial("the performance view beside the copilot", () => {
  const opened = pageOverStandin("replica");

  for (const locale of ["en", "pt"] as const) {
    test(`at 960 px no part scrolls sideways (${locale})`, async ({}, info) => {
      const page = opened();
      if (locale === "pt") {
        await page.getByRole("button", { name: "Language" }).click();
        await page.getByRole("option", { name: "Português" }).click();
      }
      const view = await openPerformance(page, /^(Performance|Desempenho)$/);
      await expect(view.getByTestId("perf-hot")).toContainText("shop.orders", { timeout: 15_000 });
      await page.setViewportSize({ width: 960, height: 600 });
      if ((await page.getByTestId("copilot-panel").count()) === 0) await page.keyboard.press("Control+I");
      await expect(page.getByTestId("copilot-panel")).toBeVisible();
      await expect(view.getByTestId("perf-hot").locator("tbody tr").first()).toBeVisible();
      await page.screenshot({ path: info.outputPath(`perf-copilot-960-${locale}.png`) });
      expect(await sidewaysTrouble(view)).toEqual([]);
      await page.setViewportSize({ width: 1440, height: 900 });
    });
  }
});
