import { readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { expect, type Locator, type Page, test } from "@playwright/test";

import { answerDialogs, call, openWorkPage } from "./page-bridge";
import { testUri } from "./server";

// What a user does with the keyboard and the mouse in the data and tools
// views: clicks into editors and types, presses Enter in the filter and in
// confirmations, types paths into the page's own file dialog, and works with
// many tabs in a small window. The steps share one page and run in order.

const DB = `input_${Date.now().toString(36)}`;
const COLLS = Array.from({ length: 13 }, (_, i) => `c${String(i).padStart(2, "0")}`);
const work = join(tmpdir(), `mossgate-e2e-${DB}`);

async function seed(page: Page) {
  const connected = (await call(page, "connect", { uri: testUri(), name: "seed" })) as { value?: { connId: string } };
  const connId = connected.value!.connId;
  const orders = Array.from(
    { length: 12 },
    (_, i) => `{ n: ${i}, status: "${i % 3 === 0 ? "paid" : "open"}", note: "${i % 2 === 0 ? "中文文本" : "latin"}" }`,
  );
  for (const [coll, docs] of [["orders", orders], ...COLLS.map((c) => [c, ["{ x: 1 }"]] as const)] as const) {
    expect(
      await call(page, "insert_documents", { connId, db: DB, coll, documents: `[${docs.join(",")}]` }),
    ).toHaveProperty("value");
  }
  expect(
    await call(page, "create_index", {
      connId,
      db: DB,
      coll: "orders",
      keys: "{ status: 1 }",
      options: "{ name: 'by_status' }",
    }),
  ).toHaveProperty("value");
  await call(page, "disconnect", { connId });
}

const nav = (page: Page) => page.getByTestId("navigator");
const activePane = (page: Page) => page.locator(".tab-pane:not([hidden])");
const docsView = (page: Page) => activePane(page).getByTestId("documents-view");
const range = (page: Page) => docsView(page).getByTestId("docs-range");
const toast = (page: Page, text: string | RegExp) => page.locator(".toast").filter({ hasText: text });

/** Empties a code editor by clicking into it with the mouse, as a user does. */
async function clickAndClear(page: Page, box: Locator) {
  await expect(box).toHaveAttribute("data-ready", "true");
  await box.locator(".view-lines").click();
  await page.keyboard.press("ControlOrMeta+A");
  await page.keyboard.press("Delete");
}

/**
 * Answers the host's file dialogs as the host does when no test answer is set
 * ({"askInPage": true}, see the host's door tests), so the page asks for the
 * path in its own dialog.
 */
function dialogsAskInPage(page: Page) {
  answerDialogs(page, () => ({ askInPage: true }));
}

test.describe.serial("typing, keys and layout in the data and tools views", () => {
  let page: Page;
  let errors: string[] = [];

  test.beforeAll(async ({ browser }) => {
    ({ page, errors } = await openWorkPage(browser, { width: 960, height: 600 }));
    await seed(page);
    dialogsAskInPage(page);
    await page.getByRole("textbox", { name: "URI" }).fill(testUri());
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await expect(nav(page).getByTestId(`db-${DB}`)).toBeVisible();
  });

  test.afterAll(async () => {
    expect(errors).toEqual([]);
    await page.close();
  });

  test("a click on the empty part of a database row toggles it and opens no tab", async () => {
    const dbNode = nav(page).getByTestId(`db-${DB}`);
    const row = dbNode.locator(".nav-db-row");
    const box = (await row.boundingBox())!;
    const name = (await row.locator(".nav-name").boundingBox())!;
    const size = (await row.locator(".nav-size").boundingBox())!;
    // Between the name's end and the size on the right.
    const x = (name.x + name.width + size.x) / 2 - box.x;
    expect(x).toBeGreaterThan(name.x + name.width - box.x);
    await row.click({ position: { x, y: box.height / 2 } });
    await expect(dbNode).toHaveAttribute("aria-expanded", "true");
    await expect(page.getByTestId("tab")).toHaveCount(0);
    await row.click({ position: { x, y: box.height / 2 } });
    await expect(dbNode).toHaveAttribute("aria-expanded", "false");
    await row.click({ position: { x, y: box.height / 2 } });
    await expect(nav(page).getByTestId(`coll-${DB}.orders`)).toBeVisible();
  });

  test("Enter right after a closing quote runs the query; a long filter stays on one line", async () => {
    await nav(page).getByTestId(`coll-${DB}.orders`).click();
    await expect(range(page)).toHaveText(/^1–12 of/);
    const box = docsView(page).getByTestId("filter-editor");
    const lines = box.locator(".view-lines");
    await clickAndClear(page, box);
    await page.keyboard.type('{ status: "paid"', { delay: 40 });
    await page.keyboard.press("Enter");
    await expect(range(page)).toHaveText("1–4 of 4");
    await expect(lines).toHaveText('{ status: "paid"}');

    // Field names come before the operators where a key starts.
    await clickAndClear(page, box);
    await page.keyboard.type("{ ", { delay: 40 });
    await page.keyboard.type("st", { delay: 80 });
    const suggest = page.locator(".suggest-widget.visible");
    await expect(suggest.locator(".monaco-list-row").first()).toContainText("status");
    // Enter runs while the user has not moved into the list...
    await page.keyboard.type("atus: 'open'", { delay: 40 });
    await page.keyboard.press("Enter");
    await expect(range(page)).toHaveText("1–8 of 8");
    // ...and picks the item once the user has.
    await clickAndClear(page, box);
    await page.keyboard.type("{ no", { delay: 80 });
    await expect(suggest.locator(".monaco-list-row").first()).toContainText("note");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await expect(lines).toContainText("{ note");

    const long = `{ status: "paid", note: { $nin: [${Array.from({ length: 30 }, (_, i) => `"value number ${i}"`).join(", ")}] } }`;
    await clickAndClear(page, box);
    await page.evaluate((value) => window.navigator.clipboard.writeText(value), long);
    await page.keyboard.press("ControlOrMeta+V");
    await expect(box.locator(".view-line")).toHaveCount(1);
    await page.keyboard.press("Enter");
    await expect(range(page)).toHaveText("1–4 of 4");
    await docsView(page).getByRole("button", { name: "Clear" }).click();
    await expect(range(page)).toHaveText(/^1–12 of/);
  });

  test("rows with Chinese text are as tall as the others in document trees", async () => {
    const card = docsView(page).getByTestId("doc-card").first();
    const heights = await card
      .locator(".tree-row")
      .evaluateAll((rows) => rows.map((r) => r.getBoundingClientRect().height));
    expect(await card.locator(".tree-row").filter({ hasText: "中文文本" }).count()).toBe(1);
    expect(new Set(heights).size).toBe(1);
  });

  test("one Enter in a delete confirmation deletes once and asks nothing more", async () => {
    const view = docsView(page);
    const card = view.getByTestId("doc-card").first();
    await card.hover();
    await card.getByRole("button", { name: "Delete" }).click();
    const dialog = page.getByTestId("confirm-dialog");
    const question = await dialog.locator(".confirm-challenge .labelled-field-label").innerText();
    const [, a, b] = /(\d+) \+ (\d+)/.exec(question) ?? [];
    await dialog.getByRole("textbox").fill(String(Number(a) + Number(b)));
    await dialog.getByRole("textbox").press("Enter");
    await expect(toast(page, "Document deleted")).toHaveCount(1);
    await expect(range(page)).toHaveText(/^1–11 of/);
    await expect(dialog).toHaveCount(0);
    await page.waitForTimeout(300);
    await expect(dialog).toHaveCount(0);

    // The same for an index drop behind its typed name.
    await activePane(page).getByRole("tab", { name: "Indexes" }).click();
    const row = activePane(page).getByTestId("index-row").filter({ hasText: "by_status" });
    await row.hover();
    await row.getByRole("button", { name: "Delete" }).click();
    await dialog.getByRole("textbox").fill("by_status");
    await dialog.getByRole("textbox").press("Enter");
    await expect(toast(page, "Index by_status dropped")).toHaveCount(1);
    await expect(activePane(page).getByTestId("index-row").filter({ hasText: "by_status" })).toHaveCount(0);
    await page.waitForTimeout(300);
    await expect(dialog).toHaveCount(0);
    await activePane(page).getByRole("tab", { name: "Documents" }).click();
  });

  test("the tools view's export filter takes typing after a click, and the page asks for the path", async () => {
    const ordersRow = nav(page).getByTestId(`coll-${DB}.orders`);
    await ordersRow.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Export…" }).click();
    const pane = activePane(page);
    const filter = pane.locator(".query-editor").first();
    await clickAndClear(page, filter);
    await page.keyboard.type("{ n", { delay: 30 });
    // The completion list offers the field names; the user closes it once it
    // shows and goes on typing.
    const suggest = page.locator(".suggest-widget.visible");
    await expect(suggest.locator(".monaco-list-row").first()).toContainText("n");
    await page.keyboard.press("Escape");
    await expect(suggest).toHaveCount(0);
    await page.keyboard.type(": { $lt: 4 ", { delay: 30 });
    await expect(filter.locator(".view-lines")).toHaveText("{ n: { $lt: 4 }}");
    await pane.getByRole("button", { name: "Export…" }).click();
    const dialog = page.getByTestId("export-dialog");
    await expect(dialog).toContainText("{ n: { $lt: 4 }}");
    await dialog.getByRole("button", { name: "Export", exact: true }).click();

    const prompt = page.getByTestId("path-prompt");
    await expect(prompt).toBeVisible();
    const path = prompt.getByRole("textbox");
    await expect(path).toBeFocused();
    const cases: [string, RegExp][] = [
      ["", /Type a path/],
      ["relative/out.json", /absolute path/],
      [`${work}/out.csv`, /ending in \.json/],
      [`/tmp/a\u0000b.json`, /NUL/],
    ];
    for (const [text, problem] of cases) {
      await path.fill(text);
      await path.press("Enter");
      await expect(prompt.getByRole("alert")).toHaveText(problem);
    }
    // Escape closes the prompt alone: the export dialog stays.
    await path.press("Escape");
    await expect(prompt).toHaveCount(0);
    await expect(dialog).toBeVisible();
    await dialog.getByRole("button", { name: "Export", exact: true }).click();
    await prompt.getByRole("textbox").fill(`${work}-out.json`);
    await prompt.getByRole("textbox").press("Enter");
    await expect(toast(page, `3 documents exported to ${work}-out.json`)).toBeVisible();
    const written = JSON.parse(readFileSync(`${work}-out.json`, "utf8")) as { n: number }[];
    expect(written.map((d) => d.n).sort()).toEqual([1, 2, 3]);
  });

  test("the import preview shows integers beyond 2^53 exactly and CSV type choices whole", async () => {
    const file = `${work}-in.jsonl`;
    writeFileSync(file, '{"big": 9007199254740993}\n{"bad": \n{"n": 3}\n{"n": 4}\n');
    await nav(page).getByTestId(`coll-${DB}.orders`).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Import…" }).click();
    await activePane(page).getByRole("button", { name: "Import…" }).click();
    const dialog = page.getByTestId("import-dialog");
    await dialog.getByRole("button", { name: "Choose file…" }).click();
    const prompt = page.getByTestId("path-prompt");
    await prompt.getByRole("textbox").fill(file);
    await prompt.getByRole("textbox").press("Enter");
    await expect(dialog.getByTestId("import-preview")).toContainText('{"big":9007199254740993}');

    // A CSV file of many narrow columns: every type choice shows its whole name.
    const csv = `${work}-in.csv`;
    writeFileSync(csv, "a,b,c,d,e,f,g,h,i,j\n1,2,3,4,5,6,7,8,9,10\n");
    await dialog.getByRole("button", { name: "Choose file…" }).click();
    await prompt.getByRole("textbox").fill(csv);
    await prompt.getByRole("textbox").press("Enter");
    const selects = dialog.getByTestId("import-preview").getByRole("combobox");
    await expect(selects).toHaveCount(10);
    await selects.first().selectOption("objectId");
    await selects.nth(1).selectOption("double");
    const cut = await selects.evaluateAll((all) =>
      (all as HTMLSelectElement[])
        .filter((select) => {
          const context = document.createElement("canvas").getContext("2d")!;
          context.font = getComputedStyle(select).font;
          const text = select.selectedOptions[0]!.text;
          // The text, the side paddings and room for the arrow.
          return context.measureText(text).width + 20 > select.clientWidth;
        })
        .map((select) => select.value),
    );
    expect(cut).toEqual([]);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await expect(dialog).toHaveCount(0);
  });

  test("with 13 tabs in a small window every tab keeps both lines and the active one is in view", async () => {
    for (const coll of COLLS) await nav(page).getByTestId(`coll-${DB}.${coll}`).click();
    const bar = page.getByTestId("tab-bar");
    const barBox = await bar.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.left + el.clientWidth, top: r.top, bottom: r.top + el.clientHeight };
    });
    const seconds = await bar
      .locator(".tab-second")
      .evaluateAll((els) => els.map((el) => el.getBoundingClientRect().bottom));
    expect(seconds.length).toBeGreaterThan(12);
    for (const bottom of seconds) expect(bottom).toBeLessThanOrEqual(barBox.bottom);
    const active = async () => (await bar.locator(".tab.active").boundingBox())!;
    let box = await active();
    expect(box.x).toBeGreaterThanOrEqual(barBox.left - 1);
    expect(box.x + box.width).toBeLessThanOrEqual(barBox.right + 1);
    // Going back to the first collection's tab by the navigator brings it into view too.
    await nav(page).getByTestId(`coll-${DB}.${COLLS[0]}`).click();
    box = await active();
    expect(box.x).toBeGreaterThanOrEqual(barBox.left - 1);
    expect(box.x + box.width).toBeLessThanOrEqual(barBox.right + 1);
  });
});
