import { expect, test } from "@playwright/test";

// A page of 1,000 documents of about 1 KB in the table view: the time from
// the find reply to the painted table, then a scripted scroll to the bottom
// with the frame rate and the long tasks seen meanwhile.

const DB = `bench_${Date.now().toString(36)}`;

declare global {
  interface Window {
    __mossgateBridge?: { call(cmd: string, args?: unknown): Promise<unknown> };
    __bench?: { reply?: number; longTasks: number[] };
  }
}

test("table view: 1,000 documents of about 1 KB", async ({ page }) => {
  const uri = process.env["MOSSGATE_TEST_URI"];
  if (!uri) throw new Error("MOSSGATE_TEST_URI is not set");
  const url = process.env["MOSSGATE_E2E_URL"]!;
  await page.setViewportSize({ width: 1280, height: 800 });
  const started = Date.now();
  await page.goto(url);
  await expect(page.getByTestId("connect-screen")).toBeVisible();
  const connectScreenMs = Date.now() - started;

  // Seed: 1,000 documents of 12 fields, about 1 KB each.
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

  await page.getByRole("textbox", { name: "URI" }).fill(uri);
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  await page.getByTestId(`db-${DB}`).locator(".nav-chevron").click();
  await page.getByTestId(`coll-${DB}.big`).click();
  const view = page.getByTestId("documents-view");
  await view.getByRole("radio", { name: "Table view" }).click();
  await view.getByRole("combobox").selectOption("1000");
  await expect(view.getByTestId("docs-range")).toHaveText(/^1–1000 of/);

  // Time the reply of the next find and the first frame after the rows are in.
  await page.evaluate(() => {
    window.__bench = { longTasks: [] };
    const original = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const response = await original(input, init);
      if (String(input).includes("/ipc/find_documents")) {
        const text = await response.text();
        window.__bench!.reply = performance.now();
        return new Response(text, {
          status: response.status,
          headers: response.headers,
        });
      }
      return response;
    };
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__bench!.longTasks.push(entry.duration);
    }).observe({ type: "longtask", buffered: false });
  });
  // A page change away and back makes the table render from scratch.
  await view.getByRole("combobox").selectOption("500");
  await expect(view.getByTestId("docs-range")).toHaveText(/^1–500 of/);
  const paint = await page.evaluate(async () => {
    window.__bench!.reply = undefined;
    window.__bench!.longTasks = [];
    const select = document.querySelector<HTMLSelectElement>('[data-testid="documents-view"] select')!;
    select.value = "1000";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    const rowsIn = () =>
      document.querySelector('[data-testid="docs-range"]')?.textContent?.startsWith("1–1000") === true &&
      document.querySelectorAll(".doc-table-row").length > 0;
    while (!rowsIn()) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return {
      paintedMs: performance.now() - window.__bench!.reply!,
      longTasks: [...window.__bench!.longTasks],
    };
  });

  const idleFps = await page.evaluate(async () => {
    const frames: number[] = [];
    const start = performance.now();
    await new Promise<void>((done) => {
      const step = (now: number) => {
        frames.push(now);
        if (now - start < 1000) requestAnimationFrame(step);
        else done();
      };
      requestAnimationFrame(step);
    });
    return ((frames.length - 1) * 1000) / (frames.at(-1)! - frames[0]!);
  });
  const cdp = process.env["BENCH_PROFILE"] ? await page.context().newCDPSession(page) : undefined;
  const events: {
    name: string;
    dur?: number;
    ph: string;
    args?: {
      beginData?: {
        dirtyObjects?: number;
        totalObjects?: number;
        partialLayout?: boolean;
      };
    };
  }[] = [];
  if (cdp) {
    cdp.on("Tracing.dataCollected", (data: { value: typeof events }) => events.push(...data.value));
    await cdp.send("Tracing.start", {
      categories: "devtools.timeline,disabled-by-default-devtools.timeline",
      transferMode: "ReportEvents",
    });
  }
  const scroll = await page.evaluate(async () => {
    window.__bench!.longTasks = [];
    const scroller = document.querySelector<HTMLElement>(".doc-table-scroll")!;
    const total = scroller.scrollHeight - scroller.clientHeight;
    // One wheel notch (120 px, four rows) per frame, to the bottom.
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
    const elapsed = frames.at(-1)! - frames[0]!;
    const gaps = frames.slice(1).map((f, i) => f - frames[i]!);
    return {
      fps: ((frames.length - 1) * 1000) / elapsed,
      worstFrameMs: Math.max(...gaps),
      longTasks: [...window.__bench!.longTasks],
      rowsInPage: document.querySelectorAll(".doc-table-row").length,
    };
  });

  if (cdp) {
    const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.end");
    await done;
    const totals = new Map<string, number>();
    for (const e of events) if (e.ph === "X" && e.dur) totals.set(e.name, (totals.get(e.name) ?? 0) + e.dur / 1000);
    const layouts = events.filter((e) => e.name === "Layout" && e.ph === "X");
    console.log(
      "layouts",
      layouts.length,
      JSON.stringify(layouts.slice(5, 12).map((e) => [Math.round((e.dur ?? 0) / 1000), e.args?.beginData])),
    );
    console.log(
      [...totals.entries()]
        .sort((x, y) => y[1] - x[1])
        .slice(0, 15)
        .map(([k, v]) => `${Math.round(v)}ms\t${k}`)
        .join("\n"),
    );
  }
  const report = {
    connectScreenMs,
    idleFps: Math.round(idleFps * 10) / 10,
    paintedMs: Math.round(paint.paintedMs),
    paintLongTasksMs: paint.longTasks.map(Math.round),
    scrollFps: Math.round(scroll.fps * 10) / 10,
    worstFrameMs: Math.round(scroll.worstFrameMs),
    scrollLongTasksMs: scroll.longTasks.map(Math.round),
    rowsInPage: scroll.rowsInPage,
  };
  console.log(`BENCH table-1000x1KB ${JSON.stringify(report)}`);
});
