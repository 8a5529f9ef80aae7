import { type Page, test } from "@playwright/test";

// One document of about 16 MB (a 15,000,000-character text beside small
// fields) in the documents view, in Chromium: the time from opening the
// collection to its first card painted, from Edit to the editor ready, and
// the page's JavaScript heap before and after (the DevTools protocol's
// figures after a collection). Printed, not asserted.

const DB = `bench_large_${Date.now().toString(36)}`;
const SIZE = 15_000_000;

declare global {
  interface Window {
    __mossgateBridge?: { call(cmd: string, args?: unknown): Promise<unknown> };
  }
}

async function heapMb(page: Page): Promise<number> {
  const session = await page.context().newCDPSession(page);
  await session.send("HeapProfiler.collectGarbage");
  const { usedSize } = (await session.send("Runtime.getHeapUsage")) as {
    usedSize: number;
  };
  await session.detach();
  return Math.round(usedSize / 1048576);
}

/** Milliseconds from `act` to the first frame painted once `selector` is in the page. */
async function until(page: Page, act: () => Promise<void>, selector: string): Promise<number> {
  await page.evaluate(() => {
    (window as unknown as { __benchStart: number }).__benchStart = performance.now();
  });
  await act();
  return page.evaluate(async (sel) => {
    while (document.querySelector(sel) === null) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return Math.round(performance.now() - (window as unknown as { __benchStart: number }).__benchStart);
  }, selector);
}

test("a 16 MB document: first card, editor, heap", async ({ page }) => {
  const uri = process.env["MOSSGATE_TEST_URI"]!;
  await page.goto(process.env["MOSSGATE_E2E_URL"]!);
  await page.waitForFunction(() => window.__mossgateBridge !== undefined);
  await page.evaluate(
    async ([u, db, size]) => {
      const bridge = window.__mossgateBridge!;
      const { connId } = (await bridge.call("connect", {
        uri: u,
        name: "seed",
      })) as { connId: string };
      const phrase = "lorem ipsum dolor sit amet ";
      const text = phrase.repeat(Math.ceil(size / phrase.length)).slice(0, size);
      await bridge.call("insert_documents", {
        connId,
        db,
        coll: "big",
        documents: JSON.stringify([{ _id: 1, name: "big", text, n: 1 }]),
      });
      await bridge.call("disconnect", { connId });
    },
    [uri, DB, SIZE] as const,
  );
  await page.getByRole("textbox", { name: "URI" }).fill(uri);
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  const nav = page.getByTestId("navigator");
  await nav.getByTestId(`db-${DB}`).locator(".nav-db-row").click();
  const before = await heapMb(page);
  const card = await until(page, () => nav.getByTestId(`coll-${DB}.big`).click(), '[data-testid="doc-card"]');
  const withCard = await heapMb(page);
  const first = page.getByTestId("doc-card").first();
  await first.hover();
  const cold = await until(
    page,
    () => first.getByRole("button", { name: "Edit" }).click(),
    '[data-testid="document-text"][data-ready="true"]',
  );
  await page.getByTestId("document-editor").getByRole("button", { name: "Cancel" }).click();
  await first.hover();
  const editor = await until(
    page,
    () => first.getByRole("button", { name: "Edit" }).click(),
    '[data-testid="document-text"][data-ready="true"]',
  );
  const withEditor = await heapMb(page);
  console.log(
    `16 MB document: first card ${card} ms, editor ready ${cold} ms (first), ${editor} ms (again); ` +
      `JS heap ${before} MB before, ${withCard} MB with the card, ${withEditor} MB with the editor`,
  );
  await page.evaluate(
    async ([u, db]) => {
      const bridge = window.__mossgateBridge!;
      const { connId } = (await bridge.call("connect", {
        uri: u,
        name: "drop",
      })) as { connId: string };
      await bridge.call("drop_database", { connId, db });
    },
    [uri, DB] as const,
  );
});
