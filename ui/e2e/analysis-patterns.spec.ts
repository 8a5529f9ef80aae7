import { expect, type Page, test, type TestInfo } from "@playwright/test";

import { call } from "./page-bridge";
import { openOverStandin, type StandinPage } from "./standin";

// A user looks into slow queries: the analysis of a slow find from the
// monitor's list (findings, verdict, suggested index, created), then the
// query patterns across databases, with a short capture of fast queries, the
// filters, the grouping of one query in two databases and its index script.
// The stand-in answers the monitor's log and profiler from recorded replies;
// explain, indexes and documents come from the test server behind it.

async function shot(page: Page, info: TestInfo, name: string) {
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

const activePane = (page: Page) => page.locator(".tab-pane:not([hidden])");

/** Runs a database command through the page's bridge, failing the test on a refusal. */
async function command(page: Page, connId: string, db: string, text: string) {
  const answer = await call(page, "run_command", { connId, db, command: text });
  expect(answer, text).toHaveProperty("value");
}

test.describe.serial("slow-operation analysis and query patterns", () => {
  let page: Page;
  let opened: StandinPage | undefined;

  test.beforeAll(async ({ browser }) => {
    opened = await openOverStandin(browser, "standalone");
    page = opened.page;

    // The recorded log names shop.orders and shop_eu.orders: both start with
    // a few orders and no index but _id.
    const listed = await call(page, "list_active_connections");
    const connId = (listed as { value: { connId: string }[] }).value.at(-1)!.connId;
    for (const db of ["shop", "shop_eu"]) {
      await command(page, connId, db, "{ dropDatabase: 1 }");
      await command(
        page,
        connId,
        db,
        '{ insert: "orders", documents: [{ status: "open", total: 10 }, { status: "paid", total: 250 }, { status: "open", total: 90 }] }',
      );
    }
  });

  test.afterAll(async () => {
    await opened?.close();
    expect(opened?.errors).toEqual([]);
  });

  test("the analysis dialog shows findings, verdict and suggestion for a slow operation and creates the index", async ({}, info) => {
    const nav = page.getByTestId("navigator");
    await nav.locator(".nav-conn-row").first().hover();
    await nav.getByRole("button", { name: "Performance" }).click();
    const view = activePane(page).getByTestId("perf-view");
    await view.getByRole("tab", { name: /Slow/ }).click();
    const row = view
      .getByTestId("perf-slow")
      .locator("tbody tr")
      .filter({ hasText: "find" })
      .filter({ hasText: "shop.orders" });
    await expect(row).toBeVisible({ timeout: 15_000 });
    const analyze = row.getByRole("button", { name: "Analyze" });
    await expect(analyze).toHaveClass(/btn-primary/); // a collection scan
    await analyze.click();

    const dialog = page.getByTestId("analysis-dialog");
    await expect(dialog.getByText("Inefficient")).toBeVisible({ timeout: 15_000 });
    await expect(dialog).toContainText("shop.orders");
    await expect(dialog).toContainText("None — full collection scan (COLLSCAN)");
    // 50,000 examined for 12 returned.
    await expect(dialog.getByText("Examined per returned").locator("+ *")).toHaveText("4,166.7");
    await expect(dialog.getByTestId("an-findings").locator("li")).not.toHaveCount(0);
    await expect(dialog.getByTestId("an-findings")).toContainText("No index was used");
    const suggestion = dialog.getByTestId("an-suggestion");
    await expect(suggestion).toContainText(
      'db.getCollection("orders").createIndex({ status: 1 }, { name: "status_1" })',
    );
    await shot(page, info, "analysis-dialog");

    await suggestion.getByRole("button", { name: "Create index" }).click();
    const confirm = page.getByTestId("confirm-dialog");
    await expect(confirm).toContainText("Create the index { status: 1 } on shop.orders?");
    await confirm.getByRole("button", { name: "Create index" }).click();
    await expect(page.locator(".toast").filter({ hasText: /Index status_1 created/ })).toBeVisible();
    // Analysed again: the index now exists, so it is not offered a second time.
    await expect(suggestion).toContainText("An index that fits already exists: status_1", { timeout: 10_000 });
    await expect(suggestion.getByRole("button", { name: "Create index" })).toHaveCount(0);
    await shot(page, info, "analysis-dialog-index-exists");
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);
  });

  test("the pattern view captures, filters, groups and produces the index script", async ({}, info) => {
    const view = activePane(page).getByTestId("perf-view");
    await view.getByRole("tab", { name: "Cross-database patterns" }).click();
    const patterns = view.getByTestId("patterns-view");
    await expect(patterns.getByTestId("pattern-sources")).toContainText(/: \d+ operations/, { timeout: 10_000 });
    const orders = patterns.getByTestId("pattern").filter({ hasText: "orders" }).filter({ hasText: "find" });
    await expect(orders).toHaveCount(1);
    await expect(orders).toContainText("1 database");

    // A capture of fast queries: the server logs everything for a while.
    const capture = patterns.getByTestId("pattern-capture");
    await capture.getByRole("radio", { name: "30 s" }).click();
    await capture.getByRole("button", { name: "Capture" }).click();
    const confirm = page.getByTestId("confirm-dialog");
    await expect(confirm).toContainText("For 30 s the server will log 10% of all operations");
    await confirm.getByRole("button", { name: "Capture" }).click();
    await expect(page.locator(".toast").filter({ hasText: "Capture started: slowms was 100 ms" })).toBeVisible();
    await expect(capture).toContainText(/Capturing… \d+ s/);

    // The same query shape in shop and shop_eu forms one pattern.
    await expect(orders).toContainText("2 databases", { timeout: 15_000 });
    await patterns.getByRole("radio", { name: "Several databases" }).click();
    await expect(patterns.getByTestId("pattern")).toHaveCount(1);
    await patterns.getByRole("radio", { name: "All" }).click();
    await patterns.getByRole("checkbox", { name: "Show the ones that are fine" }).check();
    await patterns.getByRole("textbox", { name: /Filter by collection/ }).fill("  USERS ");
    await expect(patterns.getByTestId("pattern")).toHaveCount(1);
    await expect(patterns.getByTestId("pattern")).toContainText("users");
    await patterns.getByRole("textbox", { name: /Filter by collection/ }).fill("shop_eu");
    await expect(patterns.getByTestId("pattern")).toHaveCount(1);

    await orders.getByRole("button", { expanded: false }).click();
    const where = orders.getByTestId("pattern-databases");
    await expect(where.locator("tbody tr").filter({ hasText: "shop_eu" })).toContainText("missing");
    await expect(where.locator("tbody tr").filter({ has: page.locator("td", { hasText: /^shop$/ }) })).toContainText(
      "exists: status_1",
    );
    await expect(orders).toContainText("Exists in 1 of 2 databases");
    await shot(page, info, "patterns-expanded");

    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await orders.getByRole("button", { name: "Copy script (all databases)" }).click();
    await expect(page.locator(".toast").filter({ hasText: /^Script copied/ })).toBeVisible();
    // In a browser the copy lands in the browser's own clipboard.
    const clipboard = { value: await page.evaluate(() => navigator.clipboard.readText()) };
    expect(clipboard.value).toMatch(/^\/\/ Mossgate: same index for the pattern find orders in 2 databases\n/);
    expect(clipboard.value).toContain('const keys = {"status":1};');
    expect(clipboard.value).toContain('const options = { name: "status_1" };');
    expect(clipboard.value).toContain("// Already have the index (skipped): shop\n");
    expect(clipboard.value).toContain(
      'for (const dbName of ["shop_eu"]) {\n  print(dbName + ": " + db.getSiblingDB(dbName).getCollection("orders").createIndex(keys, options));\n}',
    );

    await orders.getByRole("button", { name: "Create in every database missing it (1)" }).click();
    await expect(confirm).toContainText("• ");
    await confirm.getByRole("button", { name: "Create in 1 databases" }).click();
    await expect(page.locator(".toast-success").filter({ hasText: "Index created in 1 of 1 databases" })).toBeVisible();
    await expect(orders).toContainText("Exists in 2 of 2 databases", { timeout: 10_000 });

    await capture.getByRole("button", { name: "Stop" }).click();
    await expect(capture.getByRole("button", { name: "Capture" })).toBeVisible({ timeout: 10_000 });
    await shot(page, info, "patterns-after-capture");

    await page.getByRole("button", { name: "Language" }).click();
    await page.getByRole("option", { name: /Português/ }).click();
    await page.setViewportSize({ width: 960, height: 600 });
    await expect(patterns.getByRole("heading", { name: "Padrões de consulta" })).toBeVisible();
    await expect(capture.getByRole("button", { name: "Capturar" })).toBeVisible();
    await shot(page, info, "patterns-pt-960");
  });
});
