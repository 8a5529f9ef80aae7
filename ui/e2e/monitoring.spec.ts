import { expect, type Page, test, type TestInfo } from "@playwright/test";

import { sidewaysTrouble } from "./layout";
import { activePane, connect, openPerformance, pageOverStandin, testUri } from "./standin";

// A user watches a server: the performance monitor and the cluster view over
// the monitoring stand-in (recorded replies of a three-member replica set in
// front of the test server), then the plain test server as a standalone.

async function shot(page: Page, info: TestInfo, name: string) {
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

test.describe.serial("performance monitor and cluster view", () => {
  const opened = pageOverStandin("replica");
  let page: Page;
  test.beforeEach(() => {
    page = opened();
  });

  test("the monitor draws its cards and six charts with moving figures", async ({}, info) => {
    const view = await openPerformance(page);
    await expect(view).toBeVisible();
    await expect(view.locator(".perf-card")).toHaveCount(6, { timeout: 15_000 });
    await expect(view.locator(".perf-chart canvas")).toHaveCount(6);
    const samples = view.getByTestId("perf-samples");
    await expect(samples).toHaveText(/\d+ samples?/);
    const first = await samples.innerText();
    await expect(samples).not.toHaveText(first, { timeout: 5_000 });
    await expect(view.getByTestId("perf-hot")).toContainText("shop.orders");
    await shot(page, info, "perf-metrics");
  });

  test("lists running operations and kills one after confirmation", async ({}, info) => {
    const view = activePane(page).getByTestId("perf-view");
    await view.getByRole("tab", { name: /Operations/ }).click();
    const ops = view.getByTestId("perf-ops");
    const row = ops.locator("tbody tr").filter({ hasText: "orders-api" });
    await expect(row).toBeVisible({ timeout: 10_000 });
    await shot(page, info, "perf-ops");
    await row.hover();
    await row.getByRole("button", { name: "Kill (killOp)" }).click();
    const dialog = page.getByTestId("confirm-dialog");
    await expect(dialog).toContainText("Kill operation 98211 (query on shop.orders)");
    await dialog.locator(".modal-footer .btn-danger").click();
    await expect(page.locator(".toast").filter({ hasText: "Operation killed" })).toBeVisible();
    await expect(ops.locator("tbody tr").filter({ hasText: "orders-api" })).toHaveCount(0, { timeout: 10_000 });
  });

  test("reads and sets slowms and lists slow operations", async ({}, info) => {
    const view = activePane(page).getByTestId("perf-view");
    await view.getByRole("tab", { name: /Slow/ }).click();
    const field = view.locator(".perf-slowms input");
    await expect(field).not.toHaveValue("");
    const previous = await field.inputValue();
    await field.fill("250");
    await field.press("Enter");
    await expect(page.locator(".toast").filter({ hasText: `slowms changed from ${previous} to 250 ms` })).toBeVisible();
    await expect(view.getByTestId("perf-slow").locator("tbody tr").first()).toBeVisible({ timeout: 10_000 });
    await shot(page, info, "perf-slow");

    // At 960 px the slow list keeps every column, its Analyze buttons too,
    // without sideways scrolling.
    await page.setViewportSize({ width: 960, height: 600 });
    await expect(view.getByTestId("perf-slow").getByRole("button", { name: /Analy/ }).first()).toBeInViewport();
    await shot(page, info, "perf-slow-960");
    expect(await sidewaysTrouble(view)).toEqual([]);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  test("the cluster view shows the three-member set with its lagging member", async ({}, info) => {
    const nav = page.getByTestId("navigator");
    await nav.locator(".nav-conn-row").first().hover();
    await nav.locator(".nav-conn-name").first().click({ timeout: 5_000 });
    const view = activePane(page).getByTestId("cluster-view");
    await expect(view).toBeVisible();
    const members = view.getByTestId("cluster-members");
    await expect(members.locator("tbody tr")).toHaveCount(3, { timeout: 10_000 });
    const rows = members.locator("tbody tr");
    await expect(rows.nth(1).getByTestId("member-lag")).toHaveText("3s");
    await expect(rows.nth(2)).toContainText("unreachable");
    await expect(view.getByText("primary: rs0-a:27017")).toBeVisible();
    await expect(view.getByTestId("cluster-databases")).toContainText(/\d+ databases? · /);
    await shot(page, info, "cluster-replica");

    // At 960 px the members show as cards, and they and the server cards fit the view.
    await page.setViewportSize({ width: 960, height: 600 });
    const cards = view.getByTestId("member-card");
    await expect(cards.nth(2)).toContainText("unreachable");
    await shot(page, info, "cluster-replica-960");
    expect(await sidewaysTrouble(view)).toEqual([]);

    // In Portuguese too, whose texts run longer; and the server's name in
    // the navigator stays clear of its row's actions while the pointer is on it.
    await page.getByRole("button", { name: "Language" }).click();
    await page.getByRole("option", { name: /Português/ }).click();
    await expect(view.getByTestId("cluster-databases")).toContainText("Bancos de dados");
    await expect(cards.nth(2)).toBeVisible();
    await shot(page, info, "cluster-replica-pt-960");
    expect(await sidewaysTrouble(view)).toEqual([]);
    const row = nav.locator(".nav-conn-row").first();
    await row.hover();
    const actions = row.locator(".nav-hover");
    await expect(actions).toBeVisible();
    const name = await row.locator(".nav-conn-name").boundingBox();
    const icons = await actions.boundingBox();
    expect(name!.x + name!.width).toBeLessThanOrEqual(icons!.x + 0.5);
    await page.getByRole("button", { name: "Idioma" }).click();
    await page.getByRole("option", { name: /English/ }).click();
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  test("a cluster tab names its connection", async () => {
    const tabs = page.locator(".tab").filter({ hasText: "Cluster" });
    await expect(tabs.first()).toContainText((await page.locator(".nav-conn-name").first().innerText()).trim());
  });

  test("the plain test server reads as a standalone, in Portuguese at 960x600 too", async ({}, info) => {
    const nav = page.getByTestId("navigator");
    await nav.locator(".nav-conn-row").first().hover();
    await nav.getByRole("button", { name: "Disconnect" }).first().click();
    await connect(page, testUri());
    await nav.locator(".nav-conn-name").first().click();
    const view = activePane(page).getByTestId("cluster-view");
    // The test server has no replSetGetStatus at all: the overview reads it as
    // a standalone and the replication panel shows the server's refusal.
    await expect(view.locator(".cluster-line")).toContainText("standalone", { timeout: 10_000 });
    await expect(view.getByTestId("cluster-repl").getByRole("alert")).toContainText("replSetGetStatus");
    await expect(view.getByTestId("cluster-databases")).toContainText(/\d+ databases? · /);
    await shot(page, info, "cluster-standalone");

    await page.getByRole("button", { name: "Language" }).click();
    await page.getByRole("option", { name: /Português/ }).click();
    await page.setViewportSize({ width: 960, height: 600 });
    await expect(view.getByRole("heading", { name: /^Cluster · / })).toBeVisible();
    await expect(view.getByTestId("cluster-databases")).toContainText("Bancos de dados");
    await shot(page, info, "cluster-standalone-pt-960");
    const perf = await openPerformance(page, "Desempenho");
    await expect(perf.locator(".perf-chart canvas")).toHaveCount(6, { timeout: 15_000 });
    await shot(page, info, "perf-metrics-pt-960");
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});
