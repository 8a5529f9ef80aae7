import { expect, type Page, test } from "@playwright/test";

// A page of 1,000 documents of about 1 KB in the table view: the time from
// the page size's change to the painted table (the find's round trip
// included), then a scripted scroll to the bottom
// with the frame rate and the long tasks seen meanwhile; then the same
// documents in the list view scrolled the same way over the same distance,
// so that both scrolls are measured side by side in one run.
//
// BENCH_PROFILE=1 traces both scrolls and prints where their time went,
// the page's script by function too.
// BENCH_CPU_SLOWDOWN=n runs the paint and both scrolls with Chromium's CPU
// slowed n times, as a busy machine would: what a view costs per frame then
// shows as frames and long tasks without waiting for the load to come.

const DB = `bench_${Date.now().toString(36)}`;

declare global {
  interface Window {
    __mossgateBridge?: { call(cmd: string, args?: unknown): Promise<unknown> };
    __bench?: { longTasks: number[] };
  }
}

/**
 * Scrolls `selector` from its top, one wheel notch (120 px) per frame, down
 * by `distance` pixels or to its bottom; answers the frame rate, the longest
 * frame, the long tasks meanwhile, the items of `items` in the page at the
 * end and the distance scrolled.
 */
function scrollDown(page: Page, selector: string, items: string, distance = Infinity) {
  return page.evaluate(
    async ([scrollerSelector, itemSelector, most]) => {
      const scroller = document.querySelector<HTMLElement>(scrollerSelector)!;
      scroller.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      window.__bench!.longTasks = [];
      const total = Math.min(most ?? Infinity, scroller.scrollHeight - scroller.clientHeight);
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
        itemsInPage: document.querySelectorAll(itemSelector).length,
        distance: Math.round(scroller.scrollTop),
      };
    },
    // Infinity does not cross into the page: null stands for "to the bottom".
    [selector, items, Number.isFinite(distance) ? distance : null] as const,
  );
}

/** A sampled profile of the page's script, as the DevTools protocol gives it. */
interface ScriptProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number } }[];
  samples?: number[];
  timeDeltas?: number[];
}

/** The functions of a profile by the time spent in them alone, the longest first. */
function selfTimes(profile: ScriptProfile, shown = 15): string {
  const names = new Map<number, string>();
  for (const node of profile.nodes) {
    const { functionName, url, lineNumber } = node.callFrame;
    const file = url.slice(url.lastIndexOf("/") + 1);
    names.set(node.id, `${functionName || "(anonymous)"} ${file}:${lineNumber + 1}`);
  }
  const totals = new Map<string, number>();
  const samples = profile.samples ?? [];
  const deltas = profile.timeDeltas ?? [];
  for (let i = 0; i < samples.length; i += 1) {
    const name = names.get(samples[i]!) ?? "?";
    totals.set(name, (totals.get(name) ?? 0) + (deltas[i] ?? 0) / 1000);
  }
  return [...totals.entries()]
    .sort((x, y) => y[1] - x[1])
    .slice(0, shown)
    .map(([name, ms]) => `${ms.toFixed(1)}ms\t${name}`)
    .join("\n");
}

/**
 * Runs `run`; with BENCH_PROFILE set, under a Chromium performance trace,
 * and prints where the time went: the trace's events by total duration and
 * a few of its layouts with what they laid out.
 */
async function profiled<T>(page: Page, label: string, run: () => Promise<T>): Promise<T> {
  if (!process.env["BENCH_PROFILE"]) return run();
  const cdp = await page.context().newCDPSession(page);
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
  cdp.on("Tracing.dataCollected", (data: { value: typeof events }) => events.push(...data.value));
  await cdp.send("Tracing.start", {
    categories: "devtools.timeline,disabled-by-default-devtools.timeline",
    transferMode: "ReportEvents",
  });
  // The page's script, sampled: which of its functions the time went to.
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  const result = await run();
  const { profile } = (await cdp.send("Profiler.stop")) as unknown as { profile: ScriptProfile };
  const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  await done;
  await cdp.detach();
  console.log(`PROFILE ${label}: script, self time\n${selfTimes(profile)}`);
  const totals = new Map<string, number>();
  for (const e of events) if (e.ph === "X" && e.dur) totals.set(e.name, (totals.get(e.name) ?? 0) + e.dur / 1000);
  const layouts = events.filter((e) => e.name === "Layout" && e.ph === "X");
  console.log(
    `PROFILE ${label}: layouts`,
    layouts.length,
    JSON.stringify(layouts.slice(5, 12).map((e) => [Math.round((e.dur ?? 0) / 1000), e.args?.beginData])),
  );
  console.log(
    [...totals.entries()]
      .sort((x, y) => y[1] - x[1])
      .slice(0, 20)
      .map(([k, v]) => `${Math.round(v)}ms\t${k}`)
      .join("\n"),
  );
  return result;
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

  const slowdown = Number(process.env["BENCH_CPU_SLOWDOWN"] ?? "1");
  if (!(slowdown >= 1)) throw new Error("BENCH_CPU_SLOWDOWN is a factor of at least 1");
  if (slowdown > 1) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: slowdown });
  }

  // The long tasks seen while the table paints and scrolls.
  await page.evaluate(() => {
    window.__bench = { longTasks: [] };
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__bench!.longTasks.push(entry.duration);
    }).observe({ type: "longtask", buffered: false });
  });
  // A page change away and back makes the table render from scratch.
  await view.getByRole("combobox").selectOption("500");
  await expect(view.getByTestId("docs-range")).toHaveText(/^1–500 of/);
  const paint = await page.evaluate(async () => {
    window.__bench!.longTasks = [];
    const started = performance.now();
    const select = document.querySelector<HTMLSelectElement>('[data-testid="documents-view"] select')!;
    select.value = "1000";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    const rowsIn = () =>
      document.querySelector('[data-testid="docs-range"]')?.textContent?.startsWith("1–1000") === true &&
      document.querySelectorAll(".doc-table-row").length > 0;
    while (!rowsIn()) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return {
      paintedMs: performance.now() - started,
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
  const scroll = await profiled(page, "table", () => scrollDown(page, ".doc-table-scroll", ".doc-table-row"));

  // The list view of the same page, scrolled the same way over the table's
  // distance (its whole height would take minutes).
  await view.getByRole("radio", { name: "List view" }).click();
  await expect(view.getByTestId("doc-card").first()).toBeVisible();
  const listScroll = await profiled(page, "list", () =>
    scrollDown(page, ".doc-list", '[data-testid="doc-card"]', scroll.distance),
  );

  const report = {
    cpuSlowdown: slowdown,
    connectScreenMs,
    idleFps: Math.round(idleFps * 10) / 10,
    paintedMs: Math.round(paint.paintedMs),
    paintLongTasksMs: paint.longTasks.map(Math.round),
    scrollFps: Math.round(scroll.fps * 10) / 10,
    worstFrameMs: Math.round(scroll.worstFrameMs),
    scrollLongTasksMs: scroll.longTasks.map(Math.round),
    rowsInPage: scroll.itemsInPage,
    listScrollFps: Math.round(listScroll.fps * 10) / 10,
    listWorstFrameMs: Math.round(listScroll.worstFrameMs),
    listScrollLongTasksMs: listScroll.longTasks.map(Math.round),
    scrolledPx: scroll.distance,
  };
  console.log(`BENCH table-1000x1KB ${JSON.stringify(report)}`);
});
