import { tmpdir } from "node:os";
import { join } from "node:path";

import { expect, type Locator, type Page, test } from "@playwright/test";

import { docsMessages } from "../src/features/documents/messages";
import { indexMessages } from "../src/features/indexes/messages";
import { importExportMessages } from "../src/features/transfer/messages";
import { formatMessage, type MessageParams } from "../src/i18n/format";
import { answerDialogs, call, openWorkPage } from "./page-bridge";
import { testUri } from "./server";

// The data dialogs do what was typed, in English and in Portuguese: the
// insert dialog takes a whole document typed into its template; Enter in the
// create-index dialog creates the index, and one that was there already is
// said to exist; the bulk update takes the keys typed as it opens and runs
// on Ctrl+Enter pressed right after the last key; a long bulk update shows how far it got and stops when
// asked, what it updated before the stop staying updated; the query bar
// keeps a usable filter in a 960 px window with the copilot open; a file
// error names the path it concerns. Each
// language has a page and a database of its own.

type Lang = "en" | "pt";
const LOCALES: Record<Lang, string> = { en: "en-US", pt: "pt-BR" };
const stamp = Date.now().toString(36);
// Enough documents that their update takes the test server far longer than the test waits.
const BULK = 3000;

interface Dictionaries {
  [key: string]: { en: Readonly<Record<string, string>>; pt: Readonly<Record<string, string>> };
}
/** A text of the interface in `lang`, with its parameters (the plural chosen by `n`). */
function text<D extends Dictionaries[string]>(dictionary: D, lang: Lang, key: keyof D["en"], params?: MessageParams) {
  return formatMessage(dictionary[lang][key as string]!, params);
}

const activePane = (page: Page) => page.locator(".tab-pane:not([hidden])");
const docsView = (page: Page) => activePane(page).getByTestId("documents-view");
const toast = (page: Page, wanted: string | RegExp) => page.locator(".toast").filter({ hasText: wanted });

/** The text a code editor shows, its non-breaking spaces as blanks. */
async function editorText(box: Locator): Promise<string> {
  return (await box.locator(".view-lines").innerText()).replace(/\u00a0/g, " ");
}

for (const lang of ["en", "pt"] as const) {
  test.describe.serial(`the data dialogs do what was typed (${lang})`, () => {
    const DB = `typed_${lang}_${stamp}`;
    let page: Page;
    let errors: string[] = [];
    let connId = "";

    /** The documents of `coll` matching `filter`, read through the bridge. */
    async function find(coll: string, filter: string) {
      const reply = (await call(page, "find_documents", { connId, db: DB, coll, query: { filter, limit: 50 } })) as {
        value?: { docs: Record<string, unknown>[] };
      };
      return reply.value!.docs;
    }

    test.beforeAll(async ({ browser }) => {
      test.setTimeout(120_000);
      ({ page, errors } = await openWorkPage(browser, { width: 1440, height: 900 }, LOCALES[lang]));
      const seed = ((await call(page, "connect", { uri: testUri(), name: "seed" })) as { value: { connId: string } })
        .value.connId;
      await call(page, "insert_documents", { connId: seed, db: DB, coll: "orders", documents: "[{n: 1}, {n: 2}]" });
      const many = Array.from({ length: BULK }, (_, i) => `{ n: ${i}, v: 0 }`);
      await call(page, "insert_documents", { connId: seed, db: DB, coll: "bulk", documents: `[${many.join(",")}]` });
      await call(page, "disconnect", { connId: seed });
      await page.locator(".connect-form textarea, textarea").first().fill(testUri());
      await page.locator(".connect-form-actions .btn-primary").click();
      const nav = page.getByTestId("navigator");
      await nav.getByTestId(`db-${DB}`).locator(".nav-db-row").click();
      await nav.getByTestId(`coll-${DB}.orders`).click();
      await expect(docsView(page).getByTestId("docs-range")).toContainText("2");
      const active = (await call(page, "list_active_connections", {})) as { value: { connId: string; name: string }[] };
      connId = active.value[0]!.connId;
    });

    test.afterAll(async () => {
      expect(errors).toEqual([]);
      await page.context().close();
    });

    test("a whole document typed into the insert template is inserted as it is", async () => {
      for (const typed of ['{name: "typed whole", n: 3}', '[{name: "typed array"}, {name: "typed array"}]']) {
        await docsView(page)
          .getByRole("button", { name: text(docsMessages, lang, "docs.addData") })
          .click();
        await page.getByRole("menuitem", { name: text(docsMessages, lang, "docs.insertDocument") }).click();
        const editor = page.getByTestId("document-editor");
        const box = editor.getByTestId("document-text");
        await expect(box).toHaveAttribute("data-ready", "true");
        // The editor closes brackets as it goes: each closing one typed steps over it.
        await page.keyboard.type(typed, { delay: 10 });
        await expect.poll(() => editorText(box)).toContain(typed.slice(0, 12));
        await page.keyboard.press("ControlOrMeta+Enter");
        const n = typed.startsWith("[") ? 2 : 1;
        await expect(toast(page, text(docsMessages, lang, "docs.editor.inserted", { n, count: n }))).toBeVisible();
        await expect(editor).toHaveCount(0);
      }
      expect(await find("orders", '{name: "typed whole", n: 3}')).toHaveLength(1);
      expect(await find("orders", '{name: "typed array"}')).toHaveLength(2);
    });

    test("Enter creates the index, and the same index asked for again is said to exist", async () => {
      await activePane(page)
        .getByRole("tab", { name: text(docsMessages, lang, "coll.tab.indexes"), exact: true })
        .click();
      const view = activePane(page).getByTestId("index-view");
      const dialog = page.getByTestId("create-index");
      for (const said of ["idx.created", "idx.exists"] as const) {
        await view.getByRole("button", { name: text(indexMessages, lang, "idx.create") }).click();
        await expect(dialog.getByRole("combobox").first()).toBeFocused();
        await page.keyboard.type("n", { delay: 10 });
        await page.keyboard.press("Enter");
        await expect(dialog).toHaveCount(0);
        await expect(toast(page, text(indexMessages, lang, said, { name: "n_1" }))).toBeVisible();
      }
      const listed = (await call(page, "list_indexes", { connId, db: DB, coll: "orders" })) as {
        value: { name: string }[];
      };
      expect(listed.value.map((index) => index.name)).toEqual(["_id_", "n_1"]);
    });

    test("the bulk update takes keys at once and runs on Ctrl+Enter right after the last key", async () => {
      const nav = page.getByTestId("navigator");
      await nav.getByTestId(`coll-${DB}.orders`).click();
      await activePane(page)
        .getByRole("tab", { name: text(docsMessages, lang, "coll.tab.documents"), exact: true })
        .click();
      await docsView(page)
        .getByRole("button", { name: text(docsMessages, lang, "docs.update"), exact: true })
        .click();
      const dialog = page.getByTestId("bulk-update");
      // The first editor has the focus from the start.
      await expect
        .poll(() =>
          page.evaluate(() => document.querySelector("[data-testid=bulk-filter]")?.contains(document.activeElement)),
        )
        .toBe(true);
      const box = dialog.getByTestId("bulk-update-text");
      await expect(box).toHaveAttribute("data-ready", "true");
      await box.locator(".view-lines").click();
      await page.keyboard.press("ControlOrMeta+A");
      await page.keyboard.press("Delete");
      // As a person types; the run follows the last key before any count or reading could answer.
      await page.keyboard.type("{ $inc: { n: 0 ", { delay: 60 });
      await page.keyboard.press("ControlOrMeta+Enter");
      await expect(dialog).toHaveCount(0, { timeout: 10_000 });
      // Every order matched (the tests before added some); adding 0 changes nothing it holds.
      const done = text(docsMessages, lang, "docs.bulkUpdate.done", { matched: "N", modified: "M" });
      await expect(toast(page, new RegExp(done.replace("N", "\\d+").replace("M", "\\d+")))).toBeVisible();
    });

    test("a long bulk update shows its progress and stops when asked", async () => {
      const nav = page.getByTestId("navigator");
      await nav.getByTestId(`coll-${DB}.bulk`).click();
      await docsView(page)
        .getByRole("button", { name: text(docsMessages, lang, "docs.update"), exact: true })
        .click();
      const dialog = page.getByTestId("bulk-update");
      const total = BULK.toLocaleString(LOCALES[lang]);
      await expect(dialog.getByTestId("bulk-count")).toHaveText(
        text(docsMessages, lang, "docs.bulkUpdate.affects", { n: BULK, count: total }),
      );
      const box = dialog.getByTestId("bulk-update-text");
      await expect(box).toHaveAttribute("data-ready", "true");
      await box.locator(".view-lines").click();
      await page.keyboard.press("ControlOrMeta+A");
      await page.keyboard.press("Delete");
      await page.keyboard.type("{ $inc: { v: 1 ", { delay: 10 });
      const run = dialog.getByRole("button", {
        name: text(docsMessages, lang, "docs.bulkUpdate.run", { count: total }),
      });
      await expect(run).toBeEnabled();
      await run.click();
      // The bar counts the documents done against the count shown, in the language's number format.
      const bar = dialog.getByTestId("job-progress");
      const unit = text(docsMessages, lang, "docs.bulkUpdate.progress");
      await expect(bar).toContainText(new RegExp(`^[1-9][\\d.,]* ${unit} \\S+ ${total.replace(".", "\\.")}`), {
        timeout: 20_000,
      });
      await dialog.getByRole("button", { name: text(docsMessages, lang, "docs.bulkUpdate.stop") }).click();
      await expect(dialog).toHaveCount(0, { timeout: 15_000 });
      const stopped = toast(page, docsMessages[lang]["docs.bulkUpdate.stopped"].split("{")[0]!);
      const said = (await stopped.innerText()).match(/\d(?:[\d.,]*\d)?/g)!.map((n) => Number(n.replace(/[.,]/g, "")));
      expect(await stopped.innerText()).toBe(
        text(docsMessages, lang, "docs.bulkUpdate.stopped", {
          matched: said[0]!.toLocaleString(LOCALES[lang]),
          modified: said[1]!.toLocaleString(LOCALES[lang]),
        }),
      );
      // What the stop says was updated is what is updated, and no more.
      expect(said[0]).toBeGreaterThan(0);
      expect(said[0]).toBeLessThan(BULK);
      const count = (await call(page, "count_documents", { connId, db: DB, coll: "bulk", filter: "{v: 1}" })) as {
        value: { count: number };
      };
      expect(count.value.count).toBe(said[1]);
      expect(await find("bulk", "{v: {$gt: 1}}")).toEqual([]);
    });

    test("the query bar keeps a usable filter at 960 px with the copilot open", async () => {
      await page.setViewportSize({ width: 960, height: 600 });
      try {
        await page.keyboard.press("Control+I");
        await expect(page.getByTestId("copilot-panel")).toBeVisible();
        const bar = docsView(page).locator(".query-bar");
        const filter = bar.getByTestId("filter-editor");
        await expect.poll(async () => (await filter.boundingBox())?.width ?? 0).toBeGreaterThanOrEqual(300);
        // "Explain" keeps the server command's name in every language.
        await expect(bar.getByRole("button", { name: "Explain", exact: true })).toBeVisible();
        // Every button of the bar is there to press, on whatever row it went to.
        for (const button of await bar.getByRole("button").all()) await expect(button).toBeInViewport();
        await page.keyboard.press("Control+I");
        await expect(page.getByTestId("copilot-panel")).toHaveCount(0);
      } finally {
        await page.setViewportSize({ width: 1440, height: 900 });
      }
    });

    test("a file error names the path it concerns", async () => {
      const absent = join(tmpdir(), `mossgate-e2e-${DB}-absent`);
      // The host cannot show a file dialog to a browser: the page's own prompt asks.
      answerDialogs(page, () => ({ askInPage: true, home: tmpdir() }));
      await docsView(page)
        .getByRole("button", { name: text(docsMessages, lang, "docs.export"), exact: true })
        .click();
      const dialog = page.getByTestId("export-dialog");
      await dialog
        .getByRole("button", { name: text(importExportMessages, lang, "ie.export.run"), exact: true })
        .click();
      const prompt = page.getByTestId("path-prompt");
      await prompt.getByRole("textbox").fill(join(absent, "out.json"));
      await prompt.getByRole("textbox").press("Enter");
      await expect(dialog.getByRole("alert")).toContainText(`(${absent}`);
      answerDialogs(page, undefined);
      await page.keyboard.press("Escape");
    });
  });
}
