import { expect, type Page, test } from "@playwright/test";

import { sidewaysTrouble } from "./layout";
import { openOverStandin, type StandinPage } from "./standin";

// The performance view in a 960 px window with the copilot panel open beside
// it: every table fits what is left, the busiest collections too.

const activePane = (page: Page) => page.locator(".tab-pane:not([hidden])");

test.describe.serial("the performance view beside the copilot", () => {
  let page: Page;
  let opened: StandinPage | undefined;

  test.beforeAll(async ({ browser }) => {
    opened = await openOverStandin(browser, "replica");
    page = opened.page;
  });

  test.afterAll(async () => {
    await opened?.close();
    expect(opened?.errors).toEqual([]);
  });

  for (const locale of ["en", "pt"] as const) {
    test(`at 960 px no part scrolls sideways (${locale})`, async ({}, info) => {
      if (locale === "pt") {
        await page.getByRole("button", { name: "Language" }).click();
        await page.getByRole("option", { name: "Português" }).click();
      }
      const nav = page.getByTestId("navigator");
      await nav.locator(".nav-conn-row").first().hover();
      await nav.getByRole("button", { name: /^(Performance|Desempenho)$/ }).click();
      const view = activePane(page).getByTestId("perf-view");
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
