import { expect, type Page, test, type TestInfo } from "@playwright/test";

import { call } from "./page-bridge";
import { server, testUri } from "./server";

// A user dumps a database with the tools tab, cancels a second, larger dump,
// restores the first into a new database under new names, and works in
// mongosh inside a shell tab. The steps share one page and their files, so
// they run in order. Every folder dialog of the test host answers the same
// path, so the dumps go there and the restore reads them back from there.

// Named after the host's token, so a worker restarted after a failure finds the same data.
const stamp = server()
  .token.replace(/[^a-z0-9]/gi, "")
  .slice(0, 10)
  .toLowerCase();
const DB = `dump_${stamp}`;
const BIG = `big_${stamp}`;
const COPY = `copy_${stamp}`;
const ORDERS = 3500;
const ITEMS = 12;

/** The real mongosh from npm, where scripts/install-mongosh puts it. */
function mongoshPath(): string {
  const exe = process.env["MOSSGATE_MONGOSH"];
  if (exe) return exe;
  return `${process.env["MOSSGATE_TOOLS_DIR"] || "/opt/mossgate-tools"}/mongosh`;
}

async function insertMany(
  page: Page,
  connId: string,
  db: string,
  coll: string,
  count: number,
  make: (i: number) => string,
) {
  for (let start = 0; start < count; start += 5000) {
    const docs = Array.from({ length: Math.min(5000, count - start) }, (_, i) => make(start + i));
    const reply = await call(page, "insert_documents", { connId, db, coll, documents: `[${docs.join(",")}]` });
    expect(reply).toHaveProperty("value");
  }
}

async function seed(page: Page) {
  const connected = (await call(page, "connect", { uri: testUri(), name: "seed" })) as { value?: { connId: string } };
  const connId = connected.value!.connId;
  await insertMany(page, connId, DB, "orders", ORDERS, (i) => `{ n: ${i}, qty: ${i % 7}, sku: "sku-${i % 50}" }`);
  await insertMany(page, connId, DB, "items", ITEMS, (i) => `{ code: "i${i}" }`);
  expect(
    await call(page, "create_index", {
      connId,
      db: DB,
      coll: "orders",
      keys: "{ sku: 1 }",
      options: "{ name: 'by_sku' }",
    }),
  ).toHaveProperty("value");
  const pad = "x".repeat(400);
  await insertMany(page, connId, BIG, "events", 60_000, (i) => `{ n: ${i}, pad: "${pad}" }`);
  await call(page, "disconnect", { connId });
}

async function shot(page: Page, info: TestInfo, name: string) {
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

const toast = (page: Page, text: string | RegExp) => page.locator(".toast").filter({ hasText: text });
const activePane = (page: Page) => page.locator(".tab-pane:not([hidden])");
const dumpPane = (page: Page) => activePane(page).getByTestId("tools-dump");
const restorePane = (page: Page) => activePane(page).getByTestId("tools-restore");

async function connect(page: Page) {
  await page.getByRole("textbox", { name: "URI" }).fill(testUri());
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  await expect(page.getByTestId("navigator").getByTestId(`db-${DB}`)).toBeVisible();
}

/** Counts in the page how far the dump pane's bar got, so a fast job cannot slip past the test. */
// Notes whether the dump pane showed its progress bar. Whether a count lands
// before a small dump ends is up to the machine, so only the bar's presence
// is noted here; the larger dump below waits for a count.
async function watchBar(page: Page) {
  await page.evaluate(() => {
    const seen = { shown: false };
    (window as unknown as { __barSeen: typeof seen }).__barSeen = seen;
    new MutationObserver(() => {
      if (document.querySelector('[data-testid="tools-dump"] [role="progressbar"]')) seen.shown = true;
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
}

test.describe.serial("dump, restore and the shell", () => {
  let page: Page;
  let mongosh = "";
  const errors: string[] = [];

  test.beforeAll(async ({ browser }) => {
    test.setTimeout(180_000);
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "en-US" });
    page = await context.newPage();
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(server().pageUrl);
    await expect(page.locator("#splash")).toHaveCount(0, { timeout: 5_000 });
    await page.waitForFunction(() => window.__mossgateBridge !== undefined);
    await seed(page);
    await connect(page);
  });

  test.afterAll(async () => {
    expect(errors).toEqual([]);
    await page.close();
  });

  test("dumps a database with a progress bar, then cancels a larger dump midway", async ({}, info) => {
    test.setTimeout(120_000);
    await page.getByTestId("navigator").getByTestId(`db-${DB}`).locator(".nav-db-row").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Dump database…" }).click();
    const pane = dumpPane(page);
    await expect(pane.getByRole("combobox", { name: "Database" })).toHaveValue(DB);
    await expect(pane.getByRole("button", { name: "Create dump" })).toBeDisabled();
    await pane.getByRole("button", { name: "Choose folder" }).click();
    await expect(pane.getByRole("textbox", { name: "Output folder" })).toHaveValue(/^\/.+/);
    const folder = await pane.getByRole("textbox", { name: "Output folder" }).inputValue();
    await expect(pane.getByText(`Files go to ${folder}/${DB}/ (mongorestore compatible).`)).toBeVisible();

    await watchBar(page);
    await pane.getByRole("button", { name: "Create dump" }).click();
    await expect(
      toast(page, `Dump finished: ${(ORDERS + ITEMS).toLocaleString("en-US")} documents in ${folder}/${DB}`),
    ).toBeVisible({
      timeout: 60_000,
    });
    expect(await page.evaluate(() => (window as unknown as { __barSeen: { shown: boolean } }).__barSeen.shown)).toBe(
      true,
    );
    const rows = pane.getByTestId("dump-result").locator("tbody tr");
    await expect(rows).toHaveCount(2);
    await expect(rows.filter({ hasText: "orders" })).toContainText(ORDERS.toLocaleString("en-US"));
    await expect(rows.filter({ hasText: "items" })).toContainText(String(ITEMS));
    await shot(page, info, "dump-done");

    // The second, larger dump is cancelled once its bar has moved.
    await pane.getByRole("combobox", { name: "Database" }).selectOption(BIG);
    await pane.getByRole("button", { name: "Create dump" }).click();
    const bar = pane.getByTestId("job-progress");
    await expect(bar).toContainText(/[1-9][\d,]* documents of 60,000/, { timeout: 60_000 });
    await shot(page, info, "dump-running");
    await pane.getByRole("button", { name: "Cancel dump" }).click();
    await expect(pane.getByRole("alert")).toHaveText("Operation cancelled", { timeout: 30_000 });
    // What was written before the cancel stays on screen.
    await expect(bar).toContainText("of 60,000");
    await expect(pane.getByRole("button", { name: "Create dump" })).toBeEnabled();
    await shot(page, info, "dump-cancelled");
  });

  test("restores the first dump into a new database with target mapping", async ({}, info) => {
    test.setTimeout(120_000);
    await activePane(page)
      .getByRole("button", { name: /^Restore/ })
      .click();
    const pane = restorePane(page);
    await pane.getByRole("button", { name: "Choose folder" }).click();
    const table = pane.getByTestId("restore-entries");
    await expect(table.getByRole("checkbox", { name: `${DB}.orders` })).toBeChecked();
    await expect(table.getByRole("checkbox", { name: `${DB}.items` })).toBeChecked();
    // The cancelled dump left part of its database behind; it stays out of this restore.
    for (const box of await table.locator("tbody input[type=checkbox]").all()) {
      const name = await box.getAttribute("aria-label");
      if (name?.startsWith(`${BIG}.`)) await box.uncheck();
    }
    await expect(table.getByText(/^2 of \d+ selected$/)).toBeVisible();

    await pane.getByRole("combobox", { name: "Target database" }).fill(COPY);
    await pane.getByRole("button", { name: "Apply to all" }).click();
    await expect(table.getByRole("combobox", { name: `Database · ${DB}.orders` })).toHaveValue(COPY);
    await table.getByRole("textbox", { name: `Collection · ${DB}.items` }).fill("items_restored");
    await shot(page, info, "restore-mapping");

    await pane.getByRole("button", { name: "Restore 2 collections" }).click();
    const restored = (ORDERS + ITEMS).toLocaleString("en-US");
    await expect(toast(page, `${restored} documents restored`)).toBeVisible({ timeout: 60_000 });
    const result = pane.getByTestId("restore-result");
    await expect(result.locator("tbody tr").filter({ hasText: `${COPY}.orders` })).toContainText(
      ORDERS.toLocaleString("en-US"),
    );
    await expect(result.locator("tbody tr").filter({ hasText: `${COPY}.items_restored` })).toContainText(String(ITEMS));
    await shot(page, info, "restore-done");

    // The navigator learned of the new database, and the server holds the documents and the index.
    await expect(page.getByTestId("navigator").getByTestId(`db-${COPY}`)).toBeVisible();
    const connected = (await call(page, "connect", { uri: testUri(), name: "check" })) as { value: { connId: string } };
    const connId = connected.value.connId;
    expect(await call(page, "count_documents", { connId, db: COPY, coll: "orders" })).toMatchObject({
      value: { count: ORDERS },
    });
    const indexes = (await call(page, "list_indexes", { connId, db: COPY, coll: "orders" })) as {
      value: { name: string }[];
    };
    expect(indexes.value.map((i) => i.name)).toContain("by_sku");
    await call(page, "disconnect", { connId });
  });

  test("works in mongosh: missing at first, then found; a command answered; the window resized", async ({}, info) => {
    test.setTimeout(120_000);
    mongosh = mongoshPath();
    // The connection's buttons show while the pointer is over its row.
    await page
      .getByTestId("navigator")
      .locator(".nav-conn-head")
      .first()
      .hover({ position: { x: 8, y: 8 } });
    await page.getByTestId("navigator").getByRole("button", { name: "Open MongoDB Shell" }).first().click();
    const view = activePane(page).getByTestId("shell-view");
    await expect(view.getByTestId("shell-missing")).toBeVisible({ timeout: 30_000 });
    await expect(view.getByRole("button", { name: "Choose the mongosh executable…" })).toBeVisible();
    await shot(page, info, "shell-missing");

    // The user's own mongosh, remembered by the back end, is found by the next search.
    expect(await call(page, "shell_find_mongosh", { customPath: mongosh })).toMatchObject({
      value: { source: "custom" },
    });
    await view.getByRole("button", { name: "Search again" }).click();
    await expect(view.getByText(/^mongosh \d+\.\d+\.\d+ · chosen$/)).toBeVisible({ timeout: 30_000 });
    const screen = view.locator(".xterm-rows");
    await expect(screen).toContainText(">", { timeout: 30_000 });

    await view.getByTestId("shell-terminal").click();
    await page.keyboard.type(`db.getSiblingDB("${DB}").orders.countDocuments()`);
    await page.keyboard.press("Enter");
    await expect(screen).toContainText(String(ORDERS), { timeout: 30_000 });

    const columns = async (mark: string) => {
      await page.keyboard.type(`"${mark}" + process.stdout.columns`);
      await page.keyboard.press("Enter");
      const answer = new RegExp(`^['"]?${mark}(\\d+)['"]?\\s*$`);
      const line = screen.locator("div").filter({ hasText: answer });
      await expect(line).toHaveCount(1, { timeout: 15_000 });
      return Number(answer.exec((await line.innerText()).trim())?.[1]);
    };
    const wide = await columns("cols-wide:");
    await shot(page, info, "shell-wide");
    await page.setViewportSize({ width: 900, height: 640 });
    await expect(view.getByText("Ctrl+Shift+C copies", { exact: false })).toBeHidden();
    await page.keyboard.press("Control+l");
    const narrow = await columns("cols-narrow:");
    expect(narrow).toBeLessThan(wide);
    expect(narrow).toBeGreaterThan(40);
    await shot(page, info, "shell-narrow");

    await page.keyboard.type("exit");
    await page.keyboard.press("Enter");
    await expect(screen).toContainText("Session ended.", { timeout: 15_000 });
    await expect(view.getByRole("button", { name: "Reconnect" })).toBeVisible();
  });
});

test("at 960x600 the aggregation toolbar keeps one line and the create-index footer stays clear of toasts", async ({
  browser,
}, info) => {
  const context = await browser.newContext({
    viewport: { width: 960, height: 600 },
    locale: "en-US",
    permissions: ["clipboard-read", "clipboard-write"],
  });
  const small = await context.newPage();
  await small.goto(server().pageUrl);
  await expect(small.locator("#splash")).toHaveCount(0, { timeout: 5_000 });
  await connect(small);
  const nav = small.getByTestId("navigator");
  await nav.getByTestId(`db-${DB}`).locator(".nav-db-row").click();
  await nav.getByTestId(`coll-${DB}.orders`).click();
  const tab = activePane(small);
  await tab.getByRole("tab", { name: "Aggregations", exact: true }).click();
  const toolbar = tab.locator(".agg-toolbar").first();
  await expect(toolbar.getByRole("button", { name: "Run", exact: true })).toBeVisible();
  const lines = await toolbar.evaluate((bar) => {
    const centres = [...bar.children].map((c) => {
      const box = c.getBoundingClientRect();
      return Math.round((box.top + box.bottom) / 2);
    });
    return new Set(centres).size;
  });
  expect(lines).toBe(1);
  await shot(small, info, "960-aggregation-toolbar");

  // A toast is showing when the dialog opens; its Create button must stay clickable.
  await toolbar.getByRole("button", { name: "Copy", exact: true }).click();
  await expect(small.locator(".toast")).toHaveCount(1);
  await tab.getByRole("tab", { name: "Indexes", exact: true }).click();
  await tab.locator(".idx-toolbar .btn-primary").click();
  const footer = small.getByTestId("create-index").locator(".modal-footer");
  await expect(footer).toBeVisible();
  const [button, toastBox] = await Promise.all([
    footer.locator(".btn-primary").boundingBox(),
    small.locator(".toast").first().boundingBox(),
  ]);
  expect(button).not.toBeNull();
  expect(toastBox).not.toBeNull();
  expect(button!.y + button!.height).toBeLessThan(toastBox!.y);
  await shot(small, info, "960-create-index-with-toast");
  await context.close();
});
