import { expect, type Page, test } from "@playwright/test";

import { call, openWorkPage } from "./page-bridge";
import { testUri } from "./server";

// A document of about 15 MB (one long text beside small fields) and one of
// 200 KB: their cards show the long values shortened with a way to see them
// whole, the editor opens the large one and writes it back whole.

const DB = `large_${Date.now().toString(36)}`;
const BIG = 15_000_000;
const MEDIUM = 200_000;
const phrase = "lorem ipsum dolor sit amet ";
const textOf = (n: number) => phrase.repeat(Math.ceil(n / phrase.length)).slice(0, n);

const nav = (page: Page) => page.getByTestId("navigator");
const activePane = (page: Page) => page.locator(".tab-pane:not([hidden])");
const docsView = (page: Page) => activePane(page).getByTestId("documents-view");

async function connId(page: Page): Promise<string> {
  const connected = (await call(page, "connect", { uri: testUri(), name: "seed" })) as { value?: { connId: string } };
  return connected.value!.connId;
}

test.describe.serial("large documents in the documents view", () => {
  let page: Page;
  let errors: string[] = [];
  let seedConn: string;

  test.beforeAll(async ({ browser }) => {
    test.setTimeout(120_000);
    ({ page, errors } = await openWorkPage(browser, { width: 1440, height: 900 }));
    seedConn = await connId(page);
    for (const [id, size] of [
      [1, BIG],
      [2, MEDIUM],
    ] as const) {
      const documents = JSON.stringify([{ _id: id, name: `doc ${id}`, text: textOf(size), n: id }]);
      expect(await call(page, "insert_documents", { connId: seedConn, db: DB, coll: "big", documents })).toHaveProperty(
        "value",
      );
    }
    await page.getByRole("textbox", { name: "URI" }).fill(testUri());
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await nav(page).getByTestId(`db-${DB}`).locator(".nav-db-row").click();
  });

  test.afterAll(async () => {
    await call(page, "drop_database", { connId: seedConn, db: DB });
    expect(errors).toEqual([]);
    await page.close();
  });

  test("the cards show the long texts shortened, and whole on request", async () => {
    test.setTimeout(120_000);
    await nav(page).getByTestId(`coll-${DB}.big`).click();
    const cards = docsView(page).getByTestId("doc-card");
    await expect(cards).toHaveCount(2, { timeout: 60_000 });
    const big = cards.first();
    await expect(big).toContainText('name:"doc 1"');
    await expect(big.getByRole("button", { name: "show all (15,000,000 characters)" })).toBeVisible();
    expect((await big.innerText()).length).toBeLessThan(2_000);

    const medium = cards.nth(1);
    await medium.getByRole("button", { name: "show all (200,000 characters)" }).click();
    const whole = medium.getByTestId("tree-value");
    await expect(whole).toHaveClass(/tree-value-whole/);
    expect(await whole.evaluate((el) => el.textContent!.length)).toBe(MEDIUM + 2);
    // Seen whole, the value scrolls in its own box: the card stays short.
    const box = (await medium.boundingBox())!;
    expect(box.height).toBeLessThan(400);
    await medium.getByRole("button", { name: "show less" }).click();
    await expect(medium.getByRole("button", { name: "show all (200,000 characters)" })).toBeVisible();
  });

  test("the editor opens the large document and writes it back whole", async () => {
    test.setTimeout(120_000);
    const big = docsView(page).getByTestId("doc-card").first();
    await big.hover();
    await big.getByRole("button", { name: "Edit" }).click();
    const editor = page.getByTestId("document-editor");
    const text = editor.getByTestId("document-text");
    await expect(text).toHaveAttribute("data-ready", "true", { timeout: 60_000 });
    await expect(text.locator(".view-lines")).toContainText("lorem ipsum");
    // A field typed on the document's first line.
    await text.locator(".view-lines").click();
    await page.keyboard.press("ControlOrMeta+Home");
    await page.keyboard.press("End");
    await page.keyboard.type(" edited: true,");
    await page.keyboard.press("ControlOrMeta+Enter");
    await expect(page.locator(".toast").filter({ hasText: "Document updated" })).toBeVisible({ timeout: 60_000 });
    await expect(editor).toHaveCount(0);
    const found = (await call(page, "find_documents", {
      connId: seedConn,
      db: DB,
      coll: "big",
      query: { filter: "{_id: 1}", projection: "{edited: 1, n: 1}" },
    })) as { value?: { docs: { edited?: boolean; n?: unknown }[] } };
    expect(found.value?.docs[0]).toMatchObject({ edited: true, n: { $numberInt: "1" } });
    // The long text came back whole: its length read in the page, not copied out of it.
    const length = await page.evaluate(
      async ([conn, db]) => {
        const answer = (await window.__mossgateBridge!.call("find_documents", {
          connId: conn,
          db,
          coll: "big",
          query: { filter: "{_id: 1}", projection: "{text: 1}" },
        })) as { docs: { text: string }[] };
        return answer.docs[0]!.text.length;
      },
      [seedConn, DB] as const,
    );
    expect(length).toBe(BIG);
  });
});
