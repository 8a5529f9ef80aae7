import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { expect, type Locator, type Page, test, type TestInfo } from "@playwright/test";

import { answerDialogs, call, openWorkPage } from "./page-bridge";
import { testUri } from "./server";

// What a user does at once with the keyboard and the mouse in the document
// editor, the stage editors and the tools: types as soon as a dialog opens,
// presses a job's Cancel just as the job ends, reads a restore's problems and
// picks export paths in the page's own prompt. The steps share one page and
// run in order; each keeps screenshots at 1440 and at 960 wide.

const DB = `keys_${Date.now().toString(36)}`;
const work = join(tmpdir(), `mossgate-e2e-${DB}`);
const BIG_DOCS = 100_000;

async function seed(page: Page) {
  const connected = (await call(page, "connect", { uri: testUri(), name: "seed" })) as { value?: { connId: string } };
  const connId = connected.value!.connId;
  const orders = Array.from(
    { length: 12 },
    (_, i) =>
      `{ n: ${i}, status: "${i % 2 ? "open" : "paid"}", customer: { name: "c${i}", address: { city: "${i % 3 ? "Rome" : "Lisboa"}" } } }`,
  );
  expect(
    await call(page, "insert_documents", { connId, db: DB, coll: "orders", documents: `[${orders.join(",")}]` }),
  ).toHaveProperty("value");
  const pad = "p".repeat(300);
  for (let start = 0; start < BIG_DOCS; start += 5000) {
    const docs = Array.from({ length: 5000 }, (_, i) => `{ n: ${start + i}, pad: "${pad}" }`);
    expect(
      await call(page, "insert_documents", {
        connId,
        db: `${DB}_big`,
        coll: "events",
        documents: `[${docs.join(",")}]`,
      }),
    ).toHaveProperty("value");
  }
  await call(page, "disconnect", { connId });
}

const nav = (page: Page) => page.getByTestId("navigator");
const activePane = (page: Page) => page.locator(".tab-pane:not([hidden])");
const docsView = (page: Page) => activePane(page).getByTestId("documents-view");
const toast = (page: Page, text: string | RegExp) => page.locator(".toast").filter({ hasText: text });

/** Screenshots at 1440 and 960 wide; the page goes back to 1440. */
async function shots(page: Page, info: TestInfo, name: string) {
  for (const [width, height] of [
    [1440, 900],
    [960, 600],
  ] as const) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(150);
    await page.screenshot({ path: info.outputPath(`${name}-${width}.png`) });
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}

/**
 * The host's file dialogs answer that the page asks for the path itself, as
 * in a browser, naming the work folder as the user's home.
 */
function dialogsAskInPage(page: Page) {
  answerDialogs(page, () => ({ askInPage: true, home: work }));
}

async function answerPrompt(page: Page, path: string) {
  const prompt = page.getByTestId("path-prompt");
  await prompt.getByRole("textbox").fill(path);
  await prompt.getByRole("textbox").press("Enter");
  await expect(prompt).toHaveCount(0);
}

/**
 * A user's double click on a job's start button whose job ends between the
 * two clicks: the first click, then, once the job is over and the start
 * button stands there again, the second click of the pair (click count 2)
 * at the same place. Waits long enough for a second job's toast to show.
 */
async function doubleClickAcrossJob(page: Page, start: Locator) {
  await expect(start).toBeEnabled();
  const box = (await start.boundingBox())!;
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.click(x, y);
  await expect(start).toBeVisible();
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
  await page.waitForTimeout(1_500);
}

/** The text a code editor shows, its non-breaking spaces as blanks. */
async function editorText(box: Locator): Promise<string> {
  return (await box.locator(".view-lines").innerText()).replace(/\u00a0/g, " ");
}

test.describe.serial("typing at once, one click, and the tools' texts", () => {
  let page: Page;
  let errors: string[] = [];

  test.beforeAll(async ({ browser }) => {
    test.setTimeout(180_000);
    mkdirSync(join(work, "exports"), { recursive: true });
    ({ page, errors } = await openWorkPage(browser, { width: 1440, height: 900 }));
    await seed(page);
    dialogsAskInPage(page);
    await page.getByRole("textbox", { name: "URI" }).fill(testUri());
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await nav(page).getByTestId(`db-${DB}`).locator(".nav-db-row").click();
    await nav(page).getByTestId(`coll-${DB}.orders`).click();
    await expect(docsView(page).getByTestId("docs-range")).toHaveText(/^1–12 of/);
  });

  test.afterAll(async () => {
    expect(errors).toEqual([]);
    await page.close();
  });

  test("the document editor takes what is typed the moment it opens: insert, edit and clone", async ({}, info) => {
    await docsView(page).getByRole("button", { name: "Add data" }).click();
    await page.getByRole("menuitem", { name: "Insert document" }).click();
    // No wait for the dialog or its editor: the keys follow the click.
    await page.keyboard.type('name: "typed at once"', { delay: 15 });
    const editor = page.getByTestId("document-editor");
    await expect(editor.getByTestId("document-text")).toHaveAttribute("data-ready", "true");
    await expect.poll(() => editorText(editor.getByTestId("document-text"))).toContain('name: "typed at once"');
    await shots(page, info, "editor-insert-typed");
    await page.keyboard.press("ControlOrMeta+Enter");
    await expect(toast(page, "Document inserted")).toBeVisible();
    await expect(editor).toHaveCount(0);
    await expect(docsView(page).getByTestId("docs-range")).toHaveText(/^1–13 of/);

    for (const action of ["Edit", "Clone"]) {
      const card = docsView(page).getByTestId("doc-card").first();
      await card.hover();
      await card.getByRole("button", { name: action }).click();
      await page.keyboard.type("// first", { delay: 15 });
      const text = editor.getByTestId("document-text");
      await expect(text).toHaveAttribute("data-ready", "true");
      await expect.poll(() => editorText(text)).toMatch(/^\/\/ first/);
      await expect(text.locator("textarea.inputarea, .native-edit-context").first()).toBeFocused();
      await editor.getByRole("button", { name: "Cancel" }).click();
      await expect(editor).toHaveCount(0);
    }
  });

  test('a stage editor offers the learned fields with "$" inside a quoted value', async ({}, info) => {
    await activePane(page).getByRole("tab", { name: "Aggregations", exact: true }).click();
    const view = activePane(page).getByTestId("aggregation-view");
    const box = view.getByTestId("stage-editor-1");
    await expect(box).toHaveAttribute("data-ready", "true");
    await box.locator(".view-lines").click();
    await page.keyboard.press("ControlOrMeta+A");
    await page.keyboard.press("Delete");
    await page.keyboard.type('{ city: "$cu', { delay: 40 });
    const suggest = page.locator(".suggest-widget.visible");
    await expect(suggest.locator(".monaco-list-row").first()).toContainText("$customer");
    await expect(suggest).toContainText("$customer.address.city");
    await expect(suggest).not.toContainText("$cond");
    await shots(page, info, "stage-dollar-fields");
    await page.keyboard.type(".address.ci", { delay: 40 });
    await expect(suggest.locator(".monaco-list-row.focused")).toContainText("$customer.address.city");
    await page.keyboard.press("Enter");
    await expect.poll(() => editorText(box)).toContain('{ city: "$customer.address.city"}');
    // A plain quoted value offers nothing of the kind.
    await page.keyboard.press("ControlOrMeta+A");
    await page.keyboard.press("Delete");
    await page.keyboard.type('{ status: "', { delay: 40 });
    await page.waitForTimeout(400);
    await expect(suggest.filter({ hasText: "$customer" })).toHaveCount(0);
    await page.keyboard.press("Escape");
    await activePane(page).getByRole("tab", { name: "Documents", exact: true }).click();
  });

  test("the export prompt offers the collection's file in the last folder used", async ({}, info) => {
    await docsView(page).getByRole("button", { name: "Export", exact: true }).click();
    const dialog = page.getByTestId("export-dialog");
    await dialog.getByRole("button", { name: "Export", exact: true }).click();
    // The first export starts in the home folder, with the file name chosen for typing over.
    const first = page.getByTestId("path-prompt").getByRole("textbox");
    await expect(first).toHaveValue(join(work, `${DB}.orders.json`));
    expect(await first.evaluate((el: HTMLInputElement) => el.value.slice(el.selectionStart!, el.selectionEnd!))).toBe(
      `${DB}.orders`,
    );
    await answerPrompt(page, join(work, "exports", "first.json"));
    await expect(toast(page, /13 documents exported to/)).toBeVisible();

    await docsView(page).getByRole("button", { name: "Export", exact: true }).click();
    await dialog.getByRole("radio", { name: "JSON Lines" }).click();
    await dialog.getByRole("button", { name: "Export", exact: true }).click();
    const path = page.getByTestId("path-prompt").getByRole("textbox");
    await expect(path).toHaveValue(join(work, "exports", `${DB}.orders.jsonl`));
    await shots(page, info, "export-prompt");
    await path.press("Escape");
    await dialog.locator(".modal-footer").getByRole("button", { name: "Close" }).click();
  });

  test("a Cancel pressed as the dump ends starts no second dump", async ({}, info) => {
    test.setTimeout(120_000);
    await nav(page).getByTestId(`db-${DB}_big`).locator(".nav-db-row").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Dump database…" }).click();
    const pane = activePane(page).getByTestId("tools-dump");
    mkdirSync(join(work, "dumps"), { recursive: true });
    await pane.getByRole("button", { name: "Choose folder" }).click();
    await answerPrompt(page, join(work, "dumps"));
    await pane.getByRole("button", { name: "Create dump" }).click();
    const cancel = pane.getByRole("button", { name: "Cancel dump" });
    await expect(cancel).toBeEnabled();
    const box = (await cancel.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    const finished = toast(page, /^Dump finished/);
    await expect(finished).toBeVisible({ timeout: 60_000 });
    // Released where Create dump now stands.
    await expect(pane.getByRole("button", { name: "Create dump" })).toBeVisible();
    await page.mouse.up();
    await page.waitForTimeout(1_500);
    await expect(finished).toHaveCount(1);
    await expect(pane.getByRole("button", { name: "Create dump" })).toBeEnabled();
    await expect(pane.getByTestId("job-progress")).toHaveCount(0);
    await shots(page, info, "dump-after-late-cancel");
  });

  test("the restore pane says a dump did not finish, and writes an entry's problem as it is", async ({}, info) => {
    await activePane(page)
      .getByRole("button", { name: /^Restore/ })
      .click();
    const pane = activePane(page).getByTestId("tools-restore");
    // Only the mark of a dump that stopped before its first collection.
    const stopped = join(work, "stopped", "Shop");
    mkdirSync(stopped, { recursive: true });
    writeFileSync(join(stopped, "dump-unfinished.txt"), "unfinished\n");
    await pane.getByRole("button", { name: "Choose folder" }).click();
    await answerPrompt(page, join(work, "stopped"));
    await expect(pane.getByRole("alert")).toContainText("This dump did not finish");
    await expect(pane.getByRole("alert")).not.toContainText("No dump found");
    await shots(page, info, "restore-unfinished");

    // A collection whose documents file is missing: its name keeps its case.
    writeFileSync(join(stopped, "Orders.metadata.json"), JSON.stringify({ options: {}, indexes: [] }));
    await pane.getByRole("button", { name: "Choose folder" }).click();
    await answerPrompt(page, stopped);
    const problem = pane.getByTestId("restore-problem");
    await expect(problem).toContainText("Shop.Orders is incomplete");
    expect(await problem.evaluate((el) => getComputedStyle(el).textTransform)).toBe("none");
    expect(await problem.innerText()).toContain("Shop.Orders is incomplete");
    await shots(page, info, "restore-problem");
  });

  test("a double click runs one dump and one restore, however soon the job ends", async ({}, info) => {
    test.setTimeout(60_000);
    const folder = join(work, "twice");
    mkdirSync(folder, { recursive: true });
    const dumpPane = async (db: string) => {
      await nav(page).getByTestId(`db-${db}`).locator(".nav-db-row").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Dump database…" }).click();
      const pane = activePane(page).getByTestId("tools-dump");
      await pane.getByRole("button", { name: "Choose folder" }).click();
      await answerPrompt(page, folder);
      return pane;
    };

    // Cancel takes a click the moment it shows.
    const big = await dumpPane(`${DB}_big`);
    await big.getByRole("button", { name: "Create dump" }).click();
    const cancel = big.getByRole("button", { name: "Cancel dump" });
    await expect(cancel).toBeVisible();
    expect(await cancel.isEnabled()).toBe(true);
    await cancel.click();
    await expect(big.getByRole("alert")).toContainText("Operation cancelled");

    const pane = await dumpPane(DB);
    const dumped = toast(page, `documents in ${join(folder, DB)}`);
    await doubleClickAcrossJob(page, pane.getByRole("button", { name: "Create dump" }));
    await expect(dumped).toHaveCount(1);

    await activePane(page)
      .getByRole("button", { name: /^Restore/ })
      .click();
    const restore = activePane(page).getByTestId("tools-restore");
    await restore.getByRole("button", { name: "Choose folder" }).click();
    await answerPrompt(page, join(folder, DB));
    await restore.locator(`input[aria-label="Target database"]`).fill(`${DB}_twice`);
    await restore.getByRole("button", { name: "Apply to all" }).click();
    await doubleClickAcrossJob(page, restore.getByRole("button", { name: "Restore 1 collection" }));
    await expect(toast(page, /^\d+ documents restored/)).toHaveCount(1);
    await shots(page, info, "restore-after-double-click");
  });
});
