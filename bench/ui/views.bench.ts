import { type ChildProcess, spawn } from "node:child_process";

import { expect, type Page, test } from "@playwright/test";

// A page of 1,000 documents of about 1 KB in each of the documents view's
// three views, in one run: the time from the switch to the first frame
// painted with the new view (the table's also from the find reply), then the
// table's scripted scroll to the bottom, idle and with four other cores busy.

const DB = `bench_views_${Date.now().toString(36)}`;

declare global {
  interface Window {
    __mossgateBridge?: { call(cmd: string, args?: unknown): Promise<unknown> };
  }
}

async function seed(page: Page, uri: string) {
  await page.evaluate(
    async ([u, db]) => {
      const bridge = window.__mossgateBridge!;
      const { connId } = (await bridge.call("connect", {
        uri: u,
        name: "seed",
      })) as { connId: string };
      const filler = "x".repeat(70);
      for (let batch = 0; batch < 4; batch += 1) {
        const docs = Array.from({ length: 250 }, (_, k) => {
          const i = batch * 250 + k;
          const fields = Array.from({ length: 10 }, (_, f) => `f${f}: "${filler}${i}"`).join(", ");
          return `{ n: ${i}, at: ISODate("2024-01-01T00:00:00Z"), ${fields} }`;
        });
        await bridge.call("insert_documents", {
          connId,
          db,
          coll: "big",
          documents: `[${docs.join(",")}]`,
        });
      }
      await bridge.call("disconnect", { connId });
    },
    [uri, DB] as const,
  );
}

/** Clicks a view's choice in the page and answers the milliseconds until the first frame painted with it. */
function switchTo(page: Page, title: string, ready: string) {
  return page.evaluate(
    async ([name, selector]) => {
      const button = document.querySelector<HTMLElement>(
        `[data-testid="documents-view"] [role="radio"][title="${name}"], [data-testid="documents-view"] [role="radio"][aria-label="${name}"]`,
      )!;
      const started = performance.now();
      button.click();
      while (document.querySelector(selector) === null) await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - started;
    },
    [title, ready] as const,
  );
}

/** Scrolls the table to its bottom, one wheel notch per frame; answers frames per second and the worst frame. */
function scrollTable(page: Page) {
  return page.evaluate(async () => {
    const scroller = document.querySelector<HTMLElement>(".doc-table-scroll")!;
    scroller.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const total = scroller.scrollHeight - scroller.clientHeight;
    const frames: number[] = [];
    await new Promise<void>((done) => {
      const step = (now: number) => {
        frames.push(now);
        scroller.scrollTop = Math.min(total, scroller.scrollTop + 120);
        if (scroller.scrollTop < total) requestAnimationFrame(step);
        else done();
      };
      requestAnimationFrame(step);
    });
    const gaps = frames.slice(1).map((f, i) => f - frames[i]!);
    return {
      fps: Math.round((((frames.length - 1) * 1000) / (frames.at(-1)! - frames[0]!)) * 10) / 10,
      worstFrameMs: Math.round(Math.max(...gaps)),
    };
  });
}

test("documents view: list, JSON and table of 1,000 documents of about 1 KB", async ({ page }) => {
  const uri = process.env["MOSSGATE_TEST_URI"];
  if (!uri) throw new Error("MOSSGATE_TEST_URI is not set");
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(process.env["MOSSGATE_E2E_URL"]!);
  await expect(page.getByTestId("connect-screen")).toBeVisible();
  await seed(page, uri);

  await page.getByRole("textbox", { name: "URI" }).fill(uri);
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  await page.getByTestId(`db-${DB}`).locator(".nav-chevron").click();
  await page.getByTestId(`coll-${DB}.big`).click();
  const view = page.getByTestId("documents-view");
  await view.getByRole("radio", { name: "Table view" }).click();
  await view.getByRole("combobox").selectOption("1000");
  await expect(view.getByTestId("docs-range")).toHaveText(/^1–1000 of/);

  const figures: Record<string, number> = {};
  // Each switch is measured three times; the median is reported.
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[1]!;
  const list: number[] = [];
  const json: number[] = [];
  const table: number[] = [];
  for (let round = 0; round < 3; round += 1) {
    list.push(await switchTo(page, "List view", '[data-testid="doc-card"]'));
    json.push(await switchTo(page, "JSON view", '[data-testid="doc-json"] .view-line'));
    table.push(await switchTo(page, "Table view", ".doc-table-row"));
  }
  figures["listPaintMs"] = Math.round(median(list));
  figures["jsonPaintMs"] = Math.round(median(json));
  figures["tablePaintMs"] = Math.round(median(table));

  const idle = await scrollTable(page);
  figures["tableScrollFps"] = idle.fps;
  figures["tableWorstFrameMs"] = idle.worstFrameMs;
  const busy: ChildProcess[] = Array.from({ length: 4 }, () =>
    spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }),
  );
  try {
    await new Promise((r) => setTimeout(r, 300));
    const loaded = await scrollTable(page);
    figures["tableScrollFpsFourCoresBusy"] = loaded.fps;
    figures["tableWorstFrameMsFourCoresBusy"] = loaded.worstFrameMs;
  } finally {
    for (const child of busy) child.kill();
  }
  console.log(`BENCH views-1000x1KB ${JSON.stringify(figures)}`);
});
