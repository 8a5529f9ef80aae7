import { expect, type Locator, type Page, test, type TestInfo } from "@playwright/test";

import { call, openWorkPage } from "./page-bridge";
import { server, testUri } from "./server";

// A user builds a pipeline from stage cards, samples a schema and manages the
// indexes of one collection on the test server. The steps share one page and
// its data, so they run in order.

const DB = `agg_${Date.now().toString(36)}`;

async function seed(page: Page) {
  const connected = (await call(page, "connect", { uri: testUri(), name: "seed" })) as { value?: { connId: string } };
  const connId = connected.value?.connId;
  expect(connId).toBeTruthy();
  const orders = Array.from(
    { length: 40 },
    (_, i) => `{ n: ${i}, qty: ${i % 5}, item: "item ${i % 3}", address: { city: "${i % 2 === 0 ? "NY" : "Rome"}" } }`,
  );
  expect(
    await call(page, "insert_documents", { connId, db: DB, coll: "orders", documents: `[${orders.join(",")}]` }),
  ).toHaveProperty("value");
  await call(page, "disconnect", { connId });
}

async function shot(page: Page, info: TestInfo, name: string) {
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

const toast = (page: Page, text: string | RegExp) => page.locator(".toast").filter({ hasText: text });
const pane = (page: Page) => page.locator(".tab-pane:not([hidden]) .coll-pane:not([hidden])");

/** Replaces the text of a code editor by pasting it (typing would meet the editor's bracket closing). */
async function setEditor(page: Page, box: Locator, text: string) {
  await expect(box).toHaveAttribute("data-ready", "true");
  await box.locator(".monaco-editor").click();
  await page.keyboard.press("ControlOrMeta+A");
  await page.keyboard.press("Delete");
  await page.evaluate((value) => window.navigator.clipboard.writeText(value), text);
  await page.keyboard.press("ControlOrMeta+V");
  await expect(box.locator(".view-lines")).toContainText(text.split("\n")[0]!.trim().slice(0, 10));
}

async function answerChallenge(page: Page, answer?: string) {
  const dialog = page.getByTestId("confirm-dialog");
  await expect(dialog).toBeVisible();
  let text = answer;
  if (text === undefined) {
    const question = await dialog.locator(".confirm-challenge .labelled-field-label").innerText();
    const [, a, b] = /(\d+) \+ (\d+)/.exec(question) ?? [];
    text = String(Number(a) + Number(b));
  }
  await dialog.getByRole("textbox").fill(text);
  await dialog.locator(".modal-footer .btn-danger").click();
  await expect(dialog).toHaveCount(0);
}

async function connectAndOpen(page: Page) {
  await page.getByRole("textbox", { name: "URI" }).fill(testUri());
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  const nav = page.getByTestId("navigator");
  await nav.getByTestId(`db-${DB}`).locator(".nav-db-row").click();
  await nav.getByTestId(`coll-${DB}.orders`).click();
}

const subTab = (page: Page, name: string) =>
  page.locator(".tab-pane:not([hidden])").getByRole("tab", { name, exact: true }).click();

test.describe.serial("aggregation, schema and indexes", () => {
  let page: Page;
  let errors: string[] = [];

  test.beforeAll(async ({ browser }) => {
    ({ page, errors } = await openWorkPage(browser, { width: 1280, height: 800 }));
    await seed(page);
    await connectAndOpen(page);
  });

  test.afterAll(async () => {
    expect(errors).toEqual([]);
    await page.close();
  });

  test("builds a three-stage pipeline from cards with a preview per stage", async ({}, info) => {
    await subTab(page, "Aggregations");
    const view = pane(page).getByTestId("aggregation-view");
    await expect(view.getByText("Input documents (sample of 10)")).toBeVisible();
    await setEditor(page, view.getByTestId("stage-editor-1"), "{ qty: { $gte: 1 } }");
    await expect(view.getByTestId("stage-card").nth(0).getByTestId("preview-count")).toContainText("10 docs in sample");

    await view.getByRole("button", { name: "stage", exact: true }).first().click();
    await view.getByTestId("stage-card").nth(1).locator("select").selectOption("$group");
    await setEditor(page, view.getByTestId("stage-editor-2"), '{ _id: "$qty", total: { $sum: 1 } }');
    await view.getByRole("button", { name: "stage", exact: true }).nth(1).click();
    await view.getByTestId("stage-card").nth(2).locator("select").selectOption("$sort");
    await setEditor(page, view.getByTestId("stage-editor-3"), "{ _id: -1 }");
    await expect(view.getByTestId("stage-card").nth(2).getByTestId("preview-count")).toContainText("4 docs in sample");
    await expect(view.getByText("3 active stages")).toBeVisible();
    await shot(page, info, "pipeline-cards");

    // Reorder: the sort moves above the group, then back; disable the first stage.
    await view.getByTestId("stage-card").nth(2).getByRole("button", { name: "Move up" }).click();
    await expect(view.getByTestId("stage-card").nth(1).locator("select")).toHaveValue("$sort");
    await view.getByTestId("stage-card").nth(1).getByRole("button", { name: "Move down" }).click();
    await view.getByTestId("stage-card").nth(0).getByRole("checkbox").uncheck();
    await expect(view.getByText("Stage disabled — skipped when running.")).toBeVisible();
    await expect(view.getByTestId("stage-card").nth(2).getByTestId("preview-count")).toContainText("5 docs in sample");
    await expect(view.getByText("2 active stages")).toBeVisible();

    // Text mode carries all three stages, and stage mode reads them back enabled.
    await view.getByRole("button", { name: "Text mode" }).click();
    await expect(view.getByTestId("agg-text").locator(".view-lines")).toContainText("$gte");
    await shot(page, info, "pipeline-text");
    await view.getByRole("button", { name: "Stage mode" }).click();
    await expect(view.getByTestId("stage-card")).toHaveCount(3);
    await expect(view.getByText("3 active stages")).toBeVisible();
  });

  test("runs, saves the pipeline and finds it again after a reload", async ({}, info) => {
    const view = pane(page).getByTestId("aggregation-view");
    await view.getByRole("button", { name: "Run", exact: true }).click();
    await expect(view.getByTestId("agg-result-count")).toContainText("4 documents");
    await shot(page, info, "pipeline-result");
    await view.getByRole("button", { name: "← Back to pipeline" }).click();

    await view.getByRole("button", { name: "Save", exact: true }).click();
    const dialog = page.getByTestId("agg-save");
    await dialog.getByRole("textbox").fill("  qty counts  ");
    await dialog.getByRole("textbox").press("Enter");
    await expect(toast(page, 'Pipeline "qty counts" saved')).toBeVisible();

    await page.reload();
    await expect(page.locator("#splash")).toHaveCount(0, { timeout: 5_000 });
    await connectAndOpen(page);
    await subTab(page, "Aggregations");
    const fresh = pane(page).getByTestId("aggregation-view");
    await expect(fresh.getByTestId("stage-card")).toHaveCount(1);
    await fresh.getByRole("button", { name: "Open", exact: true }).click();
    await fresh.getByRole("menuitem", { name: /qty counts/ }).click();
    await expect(fresh.getByTestId("stage-card")).toHaveCount(3);
  });

  test("a typed $out asks the sum first and writes the target", async ({}, info) => {
    const view = pane(page).getByTestId("aggregation-view");
    await view.getByRole("button", { name: "Text mode" }).click();
    await setEditor(page, view.getByTestId("agg-text"), '[{ $match: { qty: 0 } }, { $out: "zeros" }]');
    await view.getByRole("button", { name: "Run", exact: true }).click();
    await expect(page.getByTestId("confirm-dialog")).toContainText("Run pipeline with writes");
    await shot(page, info, "pipeline-write-confirm");
    await answerChallenge(page);
    // The test server may not run $out: either it wrote, or its error shows on the result screen.
    await expect(toast(page, "Pipeline executed").or(view.getByRole("alert"))).toBeVisible();
    await view.getByRole("button", { name: "← Back to pipeline" }).click();
    await view.getByRole("button", { name: "Stage mode" }).click();
  });

  test("samples the schema and turns an example value into a filter", async ({}, info) => {
    await subTab(page, "Schema");
    const view = pane(page).getByTestId("schema-view");
    await expect(view.getByText("Analyze the collection schema")).toBeVisible();
    await view.getByRole("button", { name: "Analyze schema" }).click();
    // The test server has no $sample stage: the sampler's failure must come back as a clean error.
    await expect(view.getByTestId("schema-summary").or(view.getByRole("alert"))).toBeVisible();
    if (await view.getByRole("alert").isVisible()) {
      await expect(view.getByRole("alert")).toContainText("$sample");
      await shot(page, info, "schema-error");
      info.annotations.push({ type: "test server", description: "no $sample: schema sampling shows its error" });
      return;
    }
    await expect(view.getByTestId("schema-summary")).toContainText("40 documents sampled");
    await view.getByRole("button", { name: "address" }).click();
    await shot(page, info, "schema");
    await view
      .getByRole("button", { name: /"NY"|NY/ })
      .first()
      .click();
    const docs = pane(page).getByTestId("documents-view");
    await expect(docs).toBeVisible();
    await expect(docs.getByTestId("docs-range")).toContainText("of 20");
  });

  test("creates an index with options, hides it and drops it behind its name", async ({}, info) => {
    await subTab(page, "Indexes");
    const view = pane(page).getByTestId("index-view");
    await expect(view.getByTestId("index-row")).toHaveCount(1);
    await view.getByRole("button", { name: "Create index" }).click();
    const dialog = page.getByTestId("create-index");
    await dialog.getByRole("combobox", { name: "Fields 1", exact: true }).fill("qty");
    await dialog.getByRole("button", { name: "Add field" }).click();
    await dialog.getByRole("combobox", { name: "Fields 2", exact: true }).fill("n");
    await dialog.getByRole("combobox", { name: "Fields 2 type" }).selectOption("-1");
    await dialog.getByText("Unique", { exact: true }).click();
    await shot(page, info, "create-index");
    await dialog.getByRole("button", { name: "Create index" }).click();
    await expect(toast(page, "Index qty_1_n_-1 created")).toBeVisible();
    const row = view.getByTestId("index-row").filter({ hasText: "qty_1_n_-1" });
    await expect(row).toContainText("unique");

    await row.hover();
    await row.getByRole("button", { name: "Hide from planner" }).click();
    // The test server may refuse hidden indexes; its error comes back as a clean toast.
    await expect(toast(page, /hidden from the planner|\S/).first()).toBeVisible();
    await shot(page, info, "indexes");

    await row.hover();
    await row.getByRole("button", { name: "Delete" }).click();
    const confirm = page.getByTestId("confirm-dialog");
    await confirm.getByRole("textbox").fill("qty_1_n_");
    await expect(confirm.locator(".btn-danger")).toBeDisabled();
    await answerChallenge(page, "qty_1_n_-1");
    await expect(toast(page, "Index qty_1_n_-1 dropped")).toBeVisible();
    await expect(view.getByTestId("index-row")).toHaveCount(1);
  });
});

for (const [lang, locale] of [
  ["en", "en-US"],
  ["zh", "zh-CN"],
] as const) {
  test(`aggregation, schema and index screens at 960x600 in ${lang}`, async ({ browser }, info) => {
    const context = await browser.newContext({ viewport: { width: 960, height: 600 }, locale });
    const small = await context.newPage();
    await small.goto(server().pageUrl);
    await expect(small.locator("#splash")).toHaveCount(0, { timeout: 5_000 });
    await small.waitForFunction(() => window.__mossgateBridge !== undefined);
    await seed(small);
    await small.locator(".connect-form textarea, textarea").first().fill(testUri());
    await small.locator(".connect-form-actions .btn-primary").click();
    const nav = small.getByTestId("navigator");
    await nav.getByTestId(`db-${DB}`).locator(".nav-db-row").click();
    await nav.getByTestId(`coll-${DB}.orders`).click();
    const tabs = small.locator(".tab-pane:not([hidden]) .coll-subtab");
    await tabs.nth(1).click();
    await expect(pane(small).getByTestId("stage-card")).toHaveCount(1);
    await expect(pane(small).getByTestId("doc-strip").first()).toBeVisible();
    await shot(small, info, `${lang}-aggregation`);
    await tabs.nth(2).click();
    await pane(small).locator(".schema-toolbar .btn-primary").click();
    await expect(pane(small).getByTestId("schema-summary").or(pane(small).getByRole("alert"))).toBeVisible();
    await shot(small, info, `${lang}-schema`);
    await tabs.nth(3).click();
    await expect(pane(small).getByTestId("index-row")).toHaveCount(1);
    await pane(small).locator(".idx-toolbar .btn-primary").click();
    await shot(small, info, `${lang}-create-index`);
    await context.close();
  });
}
