import { expect, type Page, test, type TestInfo } from "@playwright/test";

import { call, openWorkPage } from "./page-bridge";
import { testUri } from "./server";

// A user who connects browses and queries the test server through the
// navigator, the tabs and the documents view. The steps share one page and
// the data they create, so they run in order.

const DB = `views_${Date.now().toString(36)}`;
const XSS = "<img src=x onerror=alert(1)>";

/** Seeds the database through the bridge with a connection of its own. */
async function seed(page: Page) {
  const connected = (await call(page, "connect", { uri: testUri(), name: "seed" })) as { value?: { connId: string } };
  const connId = connected.value?.connId;
  expect(connId).toBeTruthy();
  const orders = Array.from({ length: 30 }, (_, i) => {
    const day = String((i % 28) + 1).padStart(2, "0");
    const month = i < 15 ? "01" : "02";
    return `{ n: ${i}, qty: ${i % 7}, item: "item ${i}", when: ISODate("2024-${month}-${day}T10:00:00Z"), tags: ["a", "b"], meta: { size: ${i}, unit: "cm" } }`;
  });
  const inserted = await call(page, "insert_documents", {
    connId,
    db: DB,
    coll: "orders",
    documents: `[${orders.join(",")}]`,
  });
  expect(inserted).toHaveProperty("value");
  const typed = `{ _id: 1, label: ${JSON.stringify(XSS)}, ${JSON.stringify(XSS)}: "markup key", big: NumberLong("9007199254740993"), small: NumberLong(7), ratio: 2.0, at: ISODate("2024-03-01T00:00:00Z"), ref: ObjectId("65a1b2c3d4e5f60718293a4b") }`;
  expect(await call(page, "insert_documents", { connId, db: DB, coll: "typed", documents: typed })).toHaveProperty(
    "value",
  );
  await call(page, "disconnect", { connId });
}

async function shot(page: Page, info: TestInfo, name: string) {
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

const navigator = (page: Page) => page.getByTestId("navigator");
const toast = (page: Page, text: string | RegExp) => page.locator(".toast").filter({ hasText: text });
const activePane = (page: Page) => page.locator(".tab-pane:not([hidden])");
const docsView = (page: Page) => activePane(page).getByTestId("documents-view");
const range = (page: Page) => docsView(page).getByTestId("docs-range");

/**
 * Replaces the text of a query editor, once the code editor is up. The text
 * is pasted: typed text would be completed by the editor's bracket closing
 * and indentation, which the editor test checks on its own.
 */
async function setEditor(page: Page, box: ReturnType<Page["locator"]>, text: string) {
  await expect(box).toHaveAttribute("data-ready", "true");
  await box.locator(".monaco-editor").click();
  await page.keyboard.press("ControlOrMeta+A");
  await page.keyboard.press("Delete");
  if (text === "") return;
  await page.evaluate((value) => window.navigator.clipboard.writeText(value), text);
  await page.keyboard.press("ControlOrMeta+V");
  const firstLine = text.split("\n")[0]!.trim().slice(0, 12);
  await expect(box.locator(".view-lines")).toContainText(firstLine);
}

/** Applies a filter typed into the query bar's editor. */
async function applyFilter(page: Page, text: string) {
  await setEditor(page, docsView(page).getByTestId("filter-editor"), text);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Enter");
}

/** Answers the typed confirmation with the challenge's own answer. */
async function confirmTyped(page: Page, answer?: string) {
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

async function findDocs(page: Page, coll: string, filter = "{}") {
  const connId = await page.evaluate(async () => {
    const list = (await window.__mossgateBridge!.call("list_active_connections")) as { connId: string }[];
    return list[0]?.connId;
  });
  const answer = (await call(page, "find_documents", { connId, db: DB, coll, query: { filter, limit: 100 } })) as {
    value: { docs: Record<string, unknown>[] };
  };
  return answer.value.docs;
}

test.describe.serial("navigator, tabs and documents", () => {
  let page: Page;
  let errors: string[] = [];

  test.beforeAll(async ({ browser }) => {
    ({ page, errors } = await openWorkPage(browser, { width: 1280, height: 800 }));
    await seed(page);
  });

  test.afterAll(async () => {
    expect(errors).toEqual([]);
    await page.close();
  });

  test("connecting shows the navigator with databases and their sizes", async ({}, info) => {
    await page.getByRole("textbox", { name: "URI" }).fill(testUri());
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    const nav = navigator(page);
    await expect(nav).toBeVisible();
    const dbRow = nav.getByTestId(`db-${DB}`);
    await expect(dbRow).toBeVisible();
    await expect(dbRow.locator(".nav-size")).toHaveText(/\d+(\.\d)? (B|KB|MB)/);
    await dbRow.locator(".nav-db-row").click();
    await expect(nav.getByTestId(`coll-${DB}.orders`)).toBeVisible();
    await expect(nav.getByTestId(`coll-${DB}.typed`)).toBeVisible();
    await shot(page, info, "navigator");
  });

  test("the filter box narrows databases and collections", async ({}, info) => {
    const nav = navigator(page);
    const filter = nav.getByRole("textbox", { name: "Filter databases and collections" });
    await filter.fill("TYPE");
    await expect(nav.getByTestId(`coll-${DB}.typed`)).toBeVisible();
    await expect(nav.getByTestId(`coll-${DB}.orders`)).toHaveCount(0);
    await shot(page, info, "navigator-filtered");
    await filter.fill("no-such-thing-anywhere");
    await expect(nav.getByTestId(`db-${DB}`)).toHaveCount(0);
    await filter.fill("");
    await expect(nav.getByTestId(`coll-${DB}.orders`)).toBeVisible();
  });

  test("creates, renames and drops a collection through the dialogs", async ({}, info) => {
    const nav = navigator(page);
    const newDb = `${DB}_new`;
    await nav.locator(".nav-conn-row").hover();
    await nav.getByRole("button", { name: "Create database" }).click();
    const dialog = page.getByTestId("create-dialog");
    await expect(dialog.getByRole("heading", { name: "Create database" })).toBeVisible();
    const create = dialog.getByRole("button", { name: "Create", exact: true });
    await expect(create).toBeDisabled();
    // Enter does nothing while Create is disabled.
    await dialog.getByLabel("Collection name").press("Enter");
    await expect(dialog).toBeVisible();
    await dialog.getByLabel("Database name").fill(newDb);
    await dialog.getByLabel("Collection name").fill("fresh");
    await dialog.getByText("Capped collection").click();
    await expect(dialog.getByLabel("Maximum size (bytes)")).toHaveValue("1048576");
    await shot(page, info, "create-dialog");
    await dialog.getByLabel("Collection name").press("Enter");
    await expect(dialog).toHaveCount(0);
    await expect(toast(page, `Collection ${newDb}.fresh created`)).toBeVisible();
    await expect(activePane(page).getByTestId("collection-tab")).toContainText("fresh");
    await expect(activePane(page).getByText("capped")).toBeVisible();

    await nav.getByTestId(`db-${newDb}`).locator(".nav-chevron").click();
    const row = nav.getByTestId(`coll-${newDb}.fresh`);
    await expect(row).toBeVisible();
    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const rename = page.getByTestId("rename-dialog");
    await expect(rename.getByRole("button", { name: "Rename" })).toBeDisabled();
    await rename.getByLabel("New name").fill("renamed");
    await rename.getByLabel("New name").press("Enter");
    await expect(toast(page, "Collection renamed to renamed")).toBeVisible();
    // The tab of the old name closed with the rename.
    await expect(page.getByTestId("tab").filter({ hasText: "fresh" })).toHaveCount(0);

    const renamed = nav.getByTestId(`coll-${newDb}.renamed`);
    await renamed.hover();
    await renamed.getByRole("button", { name: "Delete collection" }).click();
    const confirm = page.getByTestId("confirm-dialog");
    await expect(confirm).toContainText(`This permanently removes "${newDb}.renamed", its documents and indexes.`);
    await expect(confirm.locator(".btn-danger")).toBeDisabled();
    await shot(page, info, "drop-collection");
    await confirmTyped(page, "renamed");
    await expect(toast(page, "Collection renamed deleted")).toBeVisible();
    await expect(renamed).toHaveCount(0);
  });

  test("queries a collection with a shell-syntax filter and the options", async ({}, info) => {
    await navigator(page).getByTestId(`coll-${DB}.orders`).click();
    await expect(range(page)).toHaveText("1–20 of ~30");
    await applyFilter(page, '{qty: {$gte: 3}, when: {$lt: ISODate("2024-02-01")}}');
    await expect(range(page)).toHaveText("1–8 of 8");
    // The list renders the cards in and near its visible part; scrolled to its end it shows the last one.
    const list = docsView(page).getByTestId("doc-list");
    await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expect(list.getByTestId("doc-card").last()).toContainText("item 13");
    await shot(page, info, "documents-filtered");

    const view = docsView(page);
    await view.getByRole("button", { name: "Options" }).click();
    const options = view.getByTestId("query-options");
    await options.getByPlaceholder("{ createdAt: -1 }").fill("{n: -1}");
    await options.getByPlaceholder("{ name: 1, _id: 0 }").fill("{item: 1, n: 1, _id: 0}");
    await options.getByPlaceholder("0", { exact: true }).first().fill("1");
    await options.getByPlaceholder("0", { exact: true }).nth(1).fill("5");
    await options.getByPlaceholder("0", { exact: true }).nth(1).press("Enter");
    await expect(range(page)).toHaveText("1–5 of 5");
    const first = view.getByTestId("doc-card").first();
    await expect(first).toContainText('"item 12"');
    await expect(first).not.toContainText("_id");
    // A document shown without its id offers neither Edit nor Delete.
    await first.hover();
    await expect(first.getByRole("button", { name: "Edit" })).toHaveCount(0);
    await expect(first.getByRole("button", { name: "Delete" })).toHaveCount(0);
    await expect(first.getByRole("button", { name: "Copy" })).toBeVisible();
    await shot(page, info, "documents-options");

    await view.getByRole("button", { name: "Clear" }).click();
    await expect(range(page)).toHaveText("1–20 of ~30");
    await view.getByRole("button", { name: "Next page" }).click();
    await expect(range(page)).toHaveText("21–30 of ~30");
    await expect(view.getByRole("button", { name: "Next page" })).toBeDisabled();
    await view.getByRole("button", { name: "Previous page" }).click();
    await expect(range(page)).toHaveText("1–20 of ~30");
    await view.getByRole("combobox").selectOption("50");
    await expect(range(page)).toHaveText("1–30 of ~30");
    await view.getByRole("combobox").selectOption("20");
  });

  test("the query editor colours, completes, closes brackets and applies on Enter", async ({}, info) => {
    const box = docsView(page).getByTestId("filter-editor");
    await setEditor(page, box, "");
    const lines = box.locator(".view-lines");
    const suggest = page.locator(".suggest-widget.visible");
    await page.keyboard.type("{");
    await expect(lines).toHaveText("{}");
    await page.keyboard.type("qt", { delay: 80 });
    // Field names learned from the page of documents come first.
    await expect(suggest.locator(".monaco-list-row").first()).toContainText("qty");
    await page.keyboard.type("y");
    await page.keyboard.press("Escape");
    await expect(suggest).toHaveCount(0);
    await expect(lines).toHaveText("{qty}");
    await page.keyboard.type(": {", { delay: 30 });
    await expect(lines).toHaveText("{qty: {}}");
    await page.keyboard.type("$gt", { delay: 80 });
    await expect(suggest).toContainText("$gte");
    await page.keyboard.type("e", { delay: 80 });
    await page.keyboard.press("Escape");
    await expect(suggest).toHaveCount(0);
    await page.keyboard.type(": 5}}", { delay: 30 });
    await expect(lines).toHaveText("{qty: {$gte: 5}}");
    await shot(page, info, "query-editor");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Enter");
    await expect(range(page)).toHaveText("1–8 of 8");
    const colour = (text: string) =>
      lines
        .locator("span span", { hasText: new RegExp(`^${text.replace("$", "\\$")}$`) })
        .first()
        .evaluate((el) => getComputedStyle(el).color);
    expect(await colour("qty")).toBe("rgb(156, 220, 254)");
    expect(await colour("$gte")).toBe("rgb(0, 237, 100)");
    expect(await colour("5")).toBe("rgb(255, 171, 112)");
    await docsView(page).getByRole("button", { name: "Clear" }).click();
  });

  test("shows a parse error with its line and column", async ({}, info) => {
    await applyFilter(page, "{qty: }");
    const error = docsView(page).getByRole("alert");
    await expect(error).toContainText(/line 1, column \d+/);
    await shot(page, info, "documents-parse-error");
    await applyFilter(page, "");
    await expect(error).toHaveCount(0);
  });

  test("keeps the query history", async ({}, info) => {
    const view = docsView(page);
    await view.getByRole("button", { name: "Query history" }).click();
    const history = view.getByTestId("query-history");
    // The query that failed to parse is not kept.
    await expect(history.getByRole("option").filter({ hasText: "{qty: }" })).toHaveCount(0);
    await expect(history.getByRole("option").first()).toContainText("{qty: {$gte: 5}}");
    await expect(history.getByRole("option").nth(1)).toContainText("sort {n: -1}");
    await shot(page, info, "documents-history");
    await page.keyboard.press("Escape");
    await expect(history).toHaveCount(0);
    await view.getByRole("button", { name: "Query history" }).click();
    await history.getByRole("option").nth(2).click();
    await expect(range(page)).toHaveText("1–8 of 8");
    await view.getByRole("button", { name: "Clear" }).click();
  });

  test("switches between list, JSON and table views", async ({}, info) => {
    const view = docsView(page);
    await view.getByRole("radio", { name: "JSON view" }).click();
    await expect(view.getByTestId("doc-json").locator(".monaco-editor")).toBeVisible();
    await expect(view.getByTestId("doc-json")).toContainText("item 0");
    await shot(page, info, "documents-json");
    await view.getByRole("radio", { name: "Table view" }).click();
    const table = view.getByTestId("doc-table");
    await expect(table.getByRole("columnheader").first()).toHaveText("#");
    await expect(table.getByRole("columnheader").nth(1)).toHaveText("_id");
    await table.getByRole("button", { name: "{ 2 fields }" }).first().click();
    await expect(view.getByTestId("cell-detail")).toContainText("size: 0");
    await shot(page, info, "documents-table");
    await view.getByRole("button", { name: "Close" }).click();
    await view.getByRole("radio", { name: "List view" }).click();
  });

  test("the JSON view scrolls without a rounded clip or shadowed guides, and looks as it did with them", async () => {
    // Where the window draws without compositing, every scroll step paints
    // the editor again: through a rounded clip and one shadow per guide, a
    // third of the frame more.
    const view = docsView(page);
    await view.getByRole("radio", { name: "JSON view" }).click();
    const json = view.getByTestId("doc-json");
    await expect(json.locator(".core-guide-indent").first()).toBeAttached();
    await page.mouse.move(0, 0);
    const drawn = () =>
      json.evaluate((box) => {
        const editor = getComputedStyle(box.querySelector(".query-editor")!);
        const frame = getComputedStyle(box, "::after");
        const root = getComputedStyle(document.documentElement);
        const probe = document.createElement("div");
        probe.style.color = root.getPropertyValue("--border");
        document.body.append(probe);
        const border = getComputedStyle(probe).color;
        probe.remove();
        const guides = [...box.querySelectorAll(".core-guide-indent")].map((guide) => {
          const style = getComputedStyle(guide);
          return { shadow: style.boxShadow, width: style.borderLeftWidth, colour: style.borderLeftColor };
        });
        return {
          roundedClip: editor.overflow !== "visible" && editor.borderTopLeftRadius !== "0px",
          frame: { radius: frame.borderTopLeftRadius, colour: frame.borderTopColor, width: frame.borderTopWidth },
          border,
          guides,
        };
      });
    const now = await drawn();
    expect(now.roundedClip).toBe(false);
    expect(now.frame).toEqual({ radius: "6px", colour: now.border, width: "1px" });
    expect(now.guides.length).toBeGreaterThan(0);
    for (const guide of now.guides) expect(guide).toMatchObject({ shadow: "none", width: "1px" });

    // The same pixels as the rounded clip and the shadowed guides gave.
    const box = json.locator(".query-editor");
    const cheap = await box.screenshot();
    await page.addStyleTag({
      content: `.doc-json .query-editor { border-radius: 6px !important; border-color: var(--border) !important; }
        .doc-json::after { display: none !important; }
        .doc-json .monaco-editor .lines-content .core-guide-indent { border-left: 0 !important;
          box-shadow: 1px 0 0 0 var(--indent-color) inset !important; }`,
    });
    const clipped = await box.screenshot();
    await page.evaluate(() => document.head.lastElementChild?.remove());
    const differing = await page.evaluate(
      async ([a, b]) => {
        const pixels = async (png: string) => {
          const image = new Image();
          image.src = `data:image/png;base64,${png}`;
          await image.decode();
          const canvas = document.createElement("canvas");
          [canvas.width, canvas.height] = [image.width, image.height];
          const context = canvas.getContext("2d")!;
          context.drawImage(image, 0, 0);
          return context.getImageData(0, 0, image.width, image.height).data;
        };
        const [one, two] = [await pixels(a!), await pixels(b!)];
        if (one.length !== two.length) return -1;
        let count = 0;
        for (let i = 0; i < one.length; i += 4)
          if ([0, 1, 2].some((c) => Math.abs(one[i + c]! - two[i + c]!) > 24)) count += 1;
        return count;
      },
      [cheap.toString("base64"), clipped.toString("base64")],
    );
    // A few pixels of the corners' smoothing at most.
    expect(differing).toBeGreaterThanOrEqual(0);
    expect(differing).toBeLessThanOrEqual(16);
    await view.getByRole("radio", { name: "List view" }).click();
  });

  test("the table scrolls in a layer of its own, so a scroll paints only the rows that come in", async () => {
    // Without a layer of its own every scroll step paints and rasterises the
    // whole visible table again, which costs frames on a busy machine.
    const view = docsView(page);
    await view.getByRole("radio", { name: "Table view" }).click();
    await expect(view.getByTestId("doc-table").getByRole("row").nth(1)).toBeVisible();
    const cdp = await page.context().newCDPSession(page);
    try {
      const { result } = await cdp.send("Runtime.evaluate", {
        expression: `document.querySelector('[data-testid="doc-table"] .doc-table-scroll')`,
      });
      const { node } = await cdp.send("DOM.describeNode", { objectId: result.objectId! });
      const layers = new Promise<{ backendNodeId?: number }[]>((resolve) =>
        cdp.on("LayerTree.layerTreeDidChange", (event) => event.layers && resolve(event.layers)),
      );
      await cdp.send("LayerTree.enable");
      // A frame after the layer tree is watched reports it.
      await page.mouse.move(5, 5);
      await page.mouse.move(6, 6);
      const owners = (await layers).map((layer) => layer.backendNodeId);
      expect(owners).toContain(node.backendNodeId);
    } finally {
      await cdp.detach();
    }
    await view.getByRole("radio", { name: "List view" }).click();
  });

  test("inserts, edits with types kept, clones and deletes documents", async ({}, info) => {
    await navigator(page).getByTestId(`coll-${DB}.typed`).click();
    const view = docsView(page);
    await expect(range(page)).toHaveText("1–1 of ~1");

    await view.getByRole("button", { name: "Add data" }).click();
    await view.getByRole("menuitem", { name: "Insert document" }).click();
    const editor = page.getByTestId("document-editor");
    await expect(editor.getByRole("heading", { name: "Insert document" })).toBeVisible();
    await setEditor(page, editor.getByTestId("document-text"), '{ _id: 2, label: "second", n: NumberInt(5) }');
    await shot(page, info, "editor-insert");
    await editor.getByRole("button", { name: "Insert", exact: true }).click();
    await expect(toast(page, "Document inserted")).toBeVisible();
    await expect(range(page)).toHaveText(/^1–2 of/);

    const card = view.getByTestId("doc-card").first();
    await card.hover();
    await card.getByRole("button", { name: "Edit" }).click();
    await expect(editor.getByRole("heading", { name: "Edit document" })).toBeVisible();
    const box = editor.getByTestId("document-text");
    await expect(box).toContainText('NumberLong("9007199254740993")');
    await expect(box).toContainText("ratio: 2.0");
    await expect(box).toContainText('NumberLong("7")');
    await shot(page, info, "editor-edit");
    // Rewrite the document with one field changed; the typed values go back as they were.
    await setEditor(
      page,
      box,
      `{\n  _id: 1,\n  label: ${JSON.stringify(XSS)},\n  ${JSON.stringify(XSS)}: "edited",\n  big: NumberLong("9007199254740993"),\n  small: NumberLong("7"),\n  ratio: 2.0,\n  at: ISODate("2024-03-01T00:00:00.000Z"),\n  ref: ObjectId("65a1b2c3d4e5f60718293a4b")\n}`,
    );
    await editor.getByRole("button", { name: "Update", exact: true }).click();
    await expect(toast(page, "Document updated")).toBeVisible();
    const [edited] = await findDocs(page, "typed", "{_id: 1}");
    expect(edited).toMatchObject({
      big: { $numberLong: "9007199254740993" },
      small: { $numberLong: "7" },
      ratio: { $numberDouble: "2.0" },
      at: { $date: { $numberLong: "1709251200000" } },
      ref: { $oid: "65a1b2c3d4e5f60718293a4b" },
      [XSS]: "edited",
    });

    await card.hover();
    await card.getByRole("button", { name: "Clone" }).click();
    await expect(editor.getByRole("heading", { name: "Clone document" })).toBeVisible();
    await expect(editor.getByTestId("document-text")).not.toContainText("_id");
    await editor.getByRole("button", { name: "Insert", exact: true }).click();
    await expect(toast(page, "Document inserted")).toBeVisible();
    await expect(range(page)).toHaveText(/^1–3 of/);

    const last = view.getByTestId("doc-card").last();
    await last.hover();
    await last.getByRole("button", { name: "Delete" }).click();
    await expect(page.getByTestId("confirm-dialog")).toContainText("Delete the document with _id ObjectId(");
    await shot(page, info, "delete-document");
    await confirmTyped(page);
    await expect(toast(page, "Document deleted")).toBeVisible();
    await expect(range(page)).toHaveText(/^1–2 of/);
  });

  test("shows markup in values and keys as text in every view", async ({}, info) => {
    const dialogs: string[] = [];
    page.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      void dialog.dismiss();
    });
    const view = docsView(page);
    await applyFilter(page, "{_id: 1}");
    await expect(range(page)).toHaveText("1–1 of 1");
    await expect(view.getByTestId("doc-card")).toContainText(`"${XSS}"`);
    await expect(view.getByTestId("doc-card")).toContainText(XSS);
    await view.getByRole("radio", { name: "Table view" }).click();
    // The cell draws the start of the value that fits it and "…"; its tooltip holds the whole.
    const cell = view.getByTestId("doc-table").getByTitle(`"${XSS}"`);
    const drawn = ((await cell.textContent()) ?? "").replace(/…$/, "");
    expect(drawn.length).toBeGreaterThan(4);
    expect(`"${XSS}"`.startsWith(drawn)).toBe(true);
    await expect(cell.locator("*")).toHaveCount(0);
    await expect(view.getByTestId("doc-table").getByRole("columnheader", { name: XSS })).toBeVisible();
    await view.getByRole("radio", { name: "JSON view" }).click();
    await expect(view.getByTestId("doc-json")).toContainText("onerror=alert(1)");
    await shot(page, info, "documents-markup");
    await view.getByRole("radio", { name: "List view" }).click();
    expect(await page.locator("img[src=x]").count()).toBe(0);
    expect(dialogs).toEqual([]);
  });

  test("bulk-updates by filter and shows the count first", async ({}, info) => {
    await navigator(page).getByTestId(`coll-${DB}.orders`).click();
    const view = docsView(page);
    await applyFilter(page, "{qty: 0}");
    await expect(range(page)).toHaveText("1–5 of 5");
    await view.getByRole("button", { name: "Update", exact: true }).click();
    const dialog = page.getByTestId("bulk-update");
    await expect(dialog.getByTestId("bulk-count")).toHaveText("Affects 5 documents");
    // The template's empty $set changes nothing: pressed, Update says so
    // and runs nothing.
    await dialog.getByRole("button", { name: "Update 5" }).click();
    await expect(
      dialog.getByText("The update changes nothing: name a field under an operator such as $set"),
    ).toBeVisible();
    await expect(dialog).toBeVisible();
    await setEditor(page, dialog.getByTestId("bulk-update-text"), "{ $set: { flagged: true } }");
    await expect(dialog.getByRole("button", { name: "Update 5" })).toBeEnabled();
    await shot(page, info, "bulk-update");
    await dialog.getByRole("button", { name: "Update 5" }).click();
    await expect(toast(page, "5 matched, 5 modified")).toBeVisible();
    expect(await findDocs(page, "orders", "{flagged: true}")).toHaveLength(5);
  });

  test("explains a query and reads its plan", async ({}, info) => {
    const view = docsView(page);
    await view.getByRole("button", { name: "Explain" }).click();
    const dialog = page.getByTestId("explain-dialog");
    await expect(dialog.getByText("Returned", { exact: true })).toBeVisible();
    // The test server's explain reply carries no winning plan; the plan tree
    // is checked on recorded replies in the unit tests.
    await expect(dialog.getByText(/^(Winning plan|The explain output has no plan\.)$/)).toBeVisible();
    await shot(page, info, "explain");
    await dialog.getByRole("radio", { name: "Raw" }).click();
    await expect(dialog.locator(".monaco-editor .view-lines")).toContainText("queryPlanner");
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);
    await view.getByRole("button", { name: "Clear" }).click();
  });

  test("the database view shows a grid and cards", async ({}, info) => {
    await navigator(page).getByTestId(`db-${DB}`).getByRole("button", { name: DB }).click();
    const dbview = activePane(page).getByTestId("database-view");
    const grid = dbview.getByTestId("collection-grid");
    await expect(grid.getByTestId("dbrow-orders")).toContainText("30");
    await grid.getByRole("button", { name: "Documents" }).click();
    await expect(grid.locator("tbody tr").first()).toHaveAttribute("data-testid", "dbrow-orders");
    await shot(page, info, "database-grid");
    await dbview.getByRole("radio", { name: "Card view" }).click();
    await expect(dbview.getByTestId("collection-cards")).toContainText("orders");
    await shot(page, info, "database-cards");
    await dbview.getByRole("radio", { name: "Grid view" }).click();
  });

  test("closes tabs by button and by middle click", async () => {
    const tabs = page.getByTestId("tab");
    const before = await tabs.count();
    expect(before).toBeGreaterThan(1);
    await tabs.first().click({ button: "middle" });
    await expect(tabs).toHaveCount(before - 1);
    const active = page.locator('[data-testid="tab"][aria-selected="true"]');
    await active.getByRole("button", { name: "Close" }).click();
    await expect(tabs).toHaveCount(before - 2);
  });

  test("views of later kinds open as tabs with their empty state", async () => {
    const nav = navigator(page);
    await nav.locator(".nav-conn-row").hover();
    await nav.getByRole("button", { name: "Performance" }).click();
    await expect(activePane(page).getByRole("heading", { name: /^Performance/ })).toBeVisible();
    await nav.getByTestId(`coll-${DB}.orders`).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Export…" }).click();
    await expect(activePane(page).getByText("Tools")).toBeVisible();
  });

  test("everything reads in Portuguese too", async ({}, info) => {
    await page.getByRole("button", { name: "Language" }).click();
    await page.getByRole("option", { name: /Português/ }).click();
    await navigator(page).getByTestId(`coll-${DB}.orders`).click();
    await expect(range(page)).toHaveText(/^1–20 de/);
    await shot(page, info, "documents-pt");
    await navigator(page).getByTestId(`db-${DB}`).getByRole("button", { name: DB }).click();
    await shot(page, info, "database-pt");
    await page.setViewportSize({ width: 960, height: 600 });
    await navigator(page).getByTestId(`coll-${DB}.orders`).click();
    await shot(page, info, "documents-pt-960");
    await page.getByRole("button", { name: "Idioma" }).click();
    await page.getByRole("option", { name: /English/ }).click();
    // The editor's placeholder follows the language.
    await expect(docsView(page).getByTestId("filter-editor")).toContainText("Filter, e.g.");
    await shot(page, info, "documents-en-960");
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});
