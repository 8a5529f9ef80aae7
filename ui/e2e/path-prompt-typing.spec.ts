import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { expect, type Page, test } from "@playwright/test";

import { answerDialogs, call, openWorkPage } from "./page-bridge";
import { testUri } from "./server";

// The page's own path prompt (the host cannot show a file dialog to a
// browser): a full path typed over the proposed one is a new path, a path
// from "~" is read in the home folder, and keys typed while the host is
// still being asked reach the prompt once it shows.

const DB = `prompt_${Date.now().toString(36)}`;
const home = join(tmpdir(), `mossgate-e2e-${DB}`);

const nav = (page: Page) => page.getByTestId("navigator");
const activePane = (page: Page) => page.locator(".tab-pane:not([hidden])");
const docsView = (page: Page) => activePane(page).getByTestId("documents-view");
const toast = (page: Page, text: string | RegExp) => page.locator(".toast").filter({ hasText: text });

/**
 * The host's save dialog answers that the page must ask itself, naming
 * `home`; each answer is held until the test lets it go.
 */
function holdDialogAnswers(page: Page) {
  const held: (() => void)[] = [];
  answerDialogs(page, () => new Promise((answer) => held.push(() => answer({ askInPage: true, home }))));
  return {
    async release() {
      await expect.poll(() => held.length).toBeGreaterThan(0);
      held.shift()!();
    },
  };
}

async function openExport(page: Page) {
  await docsView(page).getByRole("button", { name: "Export", exact: true }).click();
  const dialog = page.getByTestId("export-dialog");
  await dialog.getByRole("button", { name: "Export", exact: true }).click();
  return dialog;
}

test.describe.serial("the page's path prompt takes what is typed", () => {
  let page: Page;
  let errors: string[] = [];
  let dialogs: Awaited<ReturnType<typeof holdDialogAnswers>>;

  test.beforeAll(async ({ browser }) => {
    mkdirSync(join(home, "sub"), { recursive: true });
    ({ page, errors } = await openWorkPage(browser, { width: 1440, height: 900 }));
    const connected = (await call(page, "connect", { uri: testUri(), name: "seed" })) as {
      value?: { connId: string };
    };
    const connId = connected.value!.connId;
    await call(page, "insert_documents", { connId, db: DB, coll: "orders", documents: "[{n: 1}, {n: 2}]" });
    await call(page, "disconnect", { connId });
    dialogs = holdDialogAnswers(page);
    await page.getByRole("textbox", { name: "URI" }).fill(testUri());
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await nav(page).getByTestId(`db-${DB}`).locator(".nav-db-row").click();
    await nav(page).getByTestId(`coll-${DB}.orders`).click();
    await expect(docsView(page).getByTestId("docs-range")).toHaveText(/^1–2 of/);
  });

  test.afterAll(async () => {
    expect(errors).toEqual([]);
    await page.close();
  });

  test("a full path typed before the prompt shows is written where it names", async () => {
    const target = join(home, "sub", "full.json");
    await openExport(page);
    // The keys follow the click; the host answers only after them.
    await page.keyboard.type(target, { delay: 5 });
    await page.keyboard.press("Enter");
    await dialogs.release();
    await expect(toast(page, `2 documents exported to ${target}`)).toBeVisible();
    expect(JSON.parse(readFileSync(target, "utf8"))).toHaveLength(2);
    expect(existsSync(join(home, home))).toBe(false);
  });

  test("typed once the prompt shows: a full path, a path from home, and a name over the proposed stem", async () => {
    // The prompt proposes the collection's file in the last folder used; a
    // name typed over the selected stem stays in that folder.
    const cases: [string, (proposed: string) => string][] = [
      [join(home, "typed.json"), () => join(home, "typed.json")],
      ["~/sub/from-home.json", () => join(home, "sub", "from-home.json")],
      ["named", (proposed) => proposed.replace(/[^/]*$/, "named.json")],
    ];
    for (const [typed, where] of cases) {
      await openExport(page);
      await dialogs.release();
      const path = page.getByTestId("path-prompt").getByRole("textbox");
      await expect(path).toBeFocused();
      await expect(path).toHaveValue(new RegExp(`/${DB}\\.orders\\.json$`));
      const written = where(await path.inputValue());
      await page.keyboard.type(typed, { delay: 5 });
      await page.keyboard.press("Enter");
      await expect(toast(page, `2 documents exported to ${written}`)).toBeVisible();
      expect(existsSync(written)).toBe(true);
    }
  });

  test("Escape typed before the prompt shows cancels it, and the keys go nowhere else", async () => {
    const dialog = await openExport(page);
    await page.keyboard.type("abc", { delay: 5 });
    await page.keyboard.press("Escape");
    await dialogs.release();
    await expect(page.getByTestId("path-prompt")).toHaveCount(0);
    // The export dialog under the prompt is still open, its start button untouched.
    await expect(dialog).toBeVisible();
    await dialog.locator(".modal-footer").getByRole("button", { name: "Close" }).click();
  });
});

// Typing a folder's full path past the folder the prompt proposes keeps every
// key, in both languages: the text that rebuilds the proposal on the way is
// not taken for the untouched proposal, whose "/" would start a new path.
const restoreTexts = {
  "en-US": { menu: "Restore dump into this database…", pick: "Choose folder", source: "Dump source" },
  "pt-BR": { menu: "Restaurar dump neste banco de dados…", pick: "Escolher pasta", source: "Origem do dump" },
} as const;
for (const [locale, texts] of Object.entries(restoreTexts)) {
  test(`${locale}: a path typed past the proposed folder is the path chosen`, async ({ browser }) => {
    const db = `${DB}_${locale.slice(0, 2)}`;
    const work = join(tmpdir(), `mossgate-e2e-${db}`);
    const dump = join(work, "dump-tiny");
    mkdirSync(join(dump, db), { recursive: true });
    writeFileSync(join(dump, db, "tiny.bson"), "");
    writeFileSync(join(dump, db, "tiny.metadata.json"), JSON.stringify({ options: {}, indexes: [] }));
    const { page, errors } = await openWorkPage(browser, { width: 1440, height: 900 }, locale);
    const connected = (await call(page, "connect", { uri: testUri(), name: "seed" })) as {
      value?: { connId: string };
    };
    await call(page, "insert_documents", { connId: connected.value!.connId, db, coll: "tiny", documents: "{n: 1}" });
    await call(page, "disconnect", { connId: connected.value!.connId });
    answerDialogs(page, () => ({ askInPage: true, home: work }));
    await page.locator(".connect-form textarea, textarea").first().fill(testUri());
    await page.locator(".connect-form-actions .btn-primary").click();
    await nav(page).getByTestId(`db-${db}`).locator(".nav-db-row").click({ button: "right" });
    await page.getByRole("menuitem", { name: texts.menu }).click();
    const pane = activePane(page).getByTestId("tools-restore");
    const source = pane.getByRole("textbox", { name: texts.source, exact: true });
    const prompt = page.getByTestId("path-prompt");
    const steps: [string, string][] = [
      [`${work}/`, dump],
      [dump, join(dump, db)],
    ];
    for (const [proposed, typed] of steps) {
      await pane.getByRole("button", { name: texts.pick }).click();
      await expect(prompt.getByRole("textbox")).toHaveValue(proposed);
      await page.keyboard.type(typed, { delay: 5 });
      await expect(prompt.getByRole("textbox")).toHaveValue(typed);
      await page.keyboard.press("Enter");
      await expect(prompt).toHaveCount(0);
      await expect(source).toHaveValue(typed);
    }
    await expect(pane.getByTestId("restore-entries")).toContainText("tiny");
    await expect(pane.getByRole("alert")).toHaveCount(0);
    expect(errors).toEqual([]);
    await page.context().close();
  });
}
