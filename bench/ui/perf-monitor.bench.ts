import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { createInterface } from "node:readline";

import { type CDPSession, expect, test } from "@playwright/test";

// The performance monitor left open on a server whose counters move, one tick
// a second for BENCH_PERF_MINUTES minutes (10 by default). Once a minute,
// after a forced garbage collection: the JS heap, the DOM nodes alive and the
// event listeners. For every tick: the time from the event's arrival to the
// end of the last chart's redraw (the last canvas call it causes), and the
// rendering work of the frame that shows it.
//
//   bench/ui/run build/release perf-monitor
//
// The server is the wire stand-in in front of the test server: it answers
// serverStatus with counters that grow on every call.
//
// BENCH_PROFILE=1 adds half a minute under the sampling profiler at the end;
// BENCH_HEAP_DIFF=1 prints what the heap gained from the middle minute to the
// last, by constructor. With the browser driven over its debugging protocol,
// the heap also keeps a record of every request the page makes (the screen
// summary the page sends once a tick): that growth belongs to the harness.

const MINUTES = Number(process.env["BENCH_PERF_MINUTES"] ?? "10");
const FRAME_MS = 16;

interface TickTiming {
  /** Arrival to the end of the last canvas call it caused. */
  draw: number;
  /** Rendering work of the next frame (its animation callbacks to after its paint). */
  frame: number;
  sample: boolean;
}

interface BenchPage {
  ticks: TickTiming[];
  longTasks: number[];
  lastCanvas: number;
}

declare global {
  interface Window {
    __perfBench?: BenchPage;
  }
}

function standinBinary(root: string): string {
  const build = process.env["MOSSGATE_BUILD_DIR"] ?? resolve(root, "build/release");
  const path = process.env["MOSSGATE_STANDIN"] ?? resolve(build, "tests/monitor/standin/mossgate-standin");
  if (!existsSync(path)) throw new Error(`${path} not found: build the target mossgate-standin`);
  return path;
}

/** Starts the stand-in and resolves to the connection string it prints. */
function startStandin(root: string, upstream: string): Promise<{ uri: string; child: ChildProcessWithoutNullStreams }> {
  const child = spawn(standinBinary(root), [upstream, resolve(root, "tests/fixtures/monitor"), "replica"]);
  return new Promise((done, fail) => {
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`the stand-in exited with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (uri) => done({ uri: uri.trim(), child }));
  });
}

/**
 * Runs in the page before its scripts: times every "perf-tick" message from
 * its arrival on the page's WebSocket, through the handlers the page runs for it,
 * to the last canvas call before the next frame's end.
 */
function instrument(): void {
  const bench: BenchPage = { ticks: [], longTasks: [], lastCanvas: 0 };
  window.__perfBench = bench;
  const proto = CanvasRenderingContext2D.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
  for (const name of ["clearRect", "fillRect", "stroke", "fill", "fillText"]) {
    const original = proto[name]!;
    proto[name] = function (this: unknown, ...args: unknown[]) {
      const result = original.apply(this, args);
      bench.lastCanvas = performance.now();
      return result;
    };
  }
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) bench.longTasks.push(entry.duration);
  }).observe({ type: "longtask", buffered: false });

  const isTick = (data: unknown): { sample: boolean } | null => {
    if (typeof data !== "string" || !data.includes('"connId"')) return null;
    try {
      const envelope = JSON.parse(data) as {
        payload?: { payload?: Record<string, unknown> };
      };
      const tick = envelope.payload?.payload;
      if (!tick || !("ops" in tick) || !("connId" in tick)) return null;
      return {
        sample: tick["sample"] !== undefined && tick["sample"] !== null,
      };
    } catch {
      return null;
    }
  };
  // The page's one WebSocket carries its calls' answers and everything the
  // back end sends on its own; the page reads it through `onmessage`.
  const timedHandler = (handler: (this: WebSocket, ev: MessageEvent) => unknown) =>
    function (this: WebSocket, ev: MessageEvent) {
      const tick = isTick(ev.data);
      if (!tick) return handler.call(this, ev);
      const arrival = performance.now();
      bench.lastCanvas = 0;
      const result = handler.call(this, ev);
      const handled = performance.now();
      requestAnimationFrame(() => {
        const frameStart = performance.now();
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          const drawn = bench.lastCanvas > arrival ? bench.lastCanvas : handled;
          bench.ticks.push({
            draw: drawn - arrival,
            frame: performance.now() - frameStart,
            sample: tick.sample,
          });
          channel.port1.close();
        };
        channel.port2.postMessage(0);
      });
      return result;
    };
  const Original = window.WebSocket;
  class TimedWebSocket extends Original {
    override set onmessage(handler: ((this: WebSocket, ev: MessageEvent) => unknown) | null) {
      super.onmessage = handler ? timedHandler(handler) : null;
    }
    override get onmessage() {
      return super.onmessage;
    }
  }
  window.WebSocket = TimedWebSocket;
}

/** Self size and count of the heap's objects, by kind and constructor name. */
async function heapCensus(cdp: CDPSession): Promise<Map<string, { size: number; count: number }>> {
  const chunks: string[] = [];
  const collect = ({ chunk }: { chunk: string }) => chunks.push(chunk);
  cdp.on("HeapProfiler.addHeapSnapshotChunk", collect);
  await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
  cdp.off("HeapProfiler.addHeapSnapshotChunk", collect);
  const snapshot = JSON.parse(chunks.join("")) as {
    snapshot: { meta: { node_fields: string[]; node_types: [string[]] } };
    nodes: number[];
    strings: string[];
  };
  const fields = snapshot.snapshot.meta.node_fields;
  const types = snapshot.snapshot.meta.node_types[0];
  const [type, name, size] = ["type", "name", "self_size"].map((f) => fields.indexOf(f)) as [number, number, number];
  const census = new Map<string, { size: number; count: number }>();
  for (let i = 0; i < snapshot.nodes.length; i += fields.length) {
    const kind = types[snapshot.nodes[i + type]!]!;
    const key =
      kind.includes("string") || kind === "code" ? kind : `${kind} ${snapshot.strings[snapshot.nodes[i + name]!]}`;
    const entry = census.get(key) ?? { size: 0, count: 0 };
    entry.size += snapshot.nodes[i + size]!;
    entry.count += 1;
    census.set(key, entry);
  }
  return census;
}

function quantile(sorted: number[], q: number): number {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)]!;
}

const fixed = (v: number, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : "-");

test("performance monitor: one tick a second, memory and draw time", async ({ page }) => {
  test.setTimeout((MINUTES + 3) * 60_000);
  const upstream = process.env["MOSSGATE_TEST_URI"];
  if (!upstream) throw new Error("MOSSGATE_TEST_URI is not set");
  const url = process.env["MOSSGATE_E2E_URL"]!;
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.addInitScript(instrument);
  await page.goto(url);
  await expect(page.getByTestId("connect-screen")).toBeVisible();

  const { uri, child } = await startStandin(resolve(dirname(test.info().file), "../.."), upstream);
  try {
    await page.getByRole("textbox", { name: "URI" }).fill(uri);
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    const nav = page.getByTestId("navigator");
    await expect(nav.locator(".nav-conn-row").last()).toBeVisible();
    await nav.locator(".nav-conn-row").first().hover();
    await nav.getByRole("button", { name: "Performance" }).click();
    const view = page.locator(".tab-pane:not([hidden])").getByTestId("perf-view");
    await expect(view.locator(".perf-chart canvas")).toHaveCount(6, {
      timeout: 15_000,
    });
    await expect(view.locator(".perf-card")).toHaveCount(6, {
      timeout: 15_000,
    });

    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const measure = async () => {
      await cdp.send("HeapProfiler.collectGarbage");
      const heap = (await cdp.send("Runtime.getHeapUsage")) as {
        usedSize: number;
      };
      const { metrics } = (await cdp.send("Performance.getMetrics")) as {
        metrics: { name: string; value: number }[];
      };
      const metric = (name: string) => metrics.find((m) => m.name === name)?.value ?? NaN;
      const live = await page.evaluate(() => document.getElementsByTagName("*").length);
      const samples = await view.getByTestId("perf-samples").innerText();
      return {
        heapMB: heap.usedSize / 1048576,
        nodes: metric("Nodes"),
        live,
        listeners: metric("JSEventListeners"),
        samples: Number(/\d+/.exec(samples.replace(/,/g, ""))?.[0] ?? NaN),
      };
    };
    const take = () =>
      page.evaluate(() => {
        const bench = window.__perfBench!;
        const out = { ticks: bench.ticks, longTasks: bench.longTasks };
        bench.ticks = [];
        bench.longTasks = [];
        return out;
      });

    await take();
    const rows: {
      minute: number;
      m: Awaited<ReturnType<typeof measure>>;
      ticks: TickTiming[];
      longTasks: number[];
    }[] = [{ minute: 0, m: await measure(), ticks: [], longTasks: [] }];
    const start = Date.now();
    let middle: Map<string, { size: number; count: number }> | undefined;
    for (let minute = 1; minute <= MINUTES; minute += 1) {
      await page.waitForTimeout(Math.max(0, start + minute * 60_000 - Date.now()));
      const { ticks, longTasks } = await take();
      // A minute without a timed tick: the page no longer reads its events where the hook looks.
      if (minute === 1 && ticks.length === 0)
        throw new Error(
          "no perf-tick was timed in the first minute: the page's events no longer come through a WebSocket's onmessage",
        );
      rows.push({ minute, m: await measure(), ticks, longTasks });
      // BENCH_HEAP_DIFF=1: what the heap gained from the middle to the end, by constructor.
      if (process.env["BENCH_HEAP_DIFF"] && (minute === Math.ceil(MINUTES / 2) || minute === MINUTES)) {
        const census = await heapCensus(cdp);
        if (minute < MINUTES) middle = census;
        else if (middle) {
          const grown = [...census.entries()]
            .map(([key, now]) => {
              const was = middle!.get(key) ?? { size: 0, count: 0 };
              return {
                key,
                size: now.size - was.size,
                count: now.count - was.count,
              };
            })
            .filter((g) => g.size !== 0 || g.count !== 0)
            .sort((x, y) => y.size - x.size);
          console.log(
            [...grown.slice(0, 15), ...grown.slice(-5)]
              .map((g) => `${String(g.size).padStart(9)} B ${String(g.count).padStart(6)}  ${g.key.slice(0, 80)}`)
              .join("\n"),
          );
        }
      }
    }

    // BENCH_PROFILE=1: after the figures, half a minute of ticks under the
    // sampling profiler, the functions with the most time of their own.
    if (process.env["BENCH_PROFILE"]) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
      await cdp.send("Profiler.start");
      await page.waitForTimeout(30_000);
      const { profile } = (await cdp.send("Profiler.stop")) as {
        profile: {
          nodes: {
            id: number;
            callFrame: {
              functionName: string;
              url: string;
              lineNumber: number;
            };
          }[];
          samples: number[];
          timeDeltas: number[];
        };
      };
      const byId = new Map(profile.nodes.map((n) => [n.id, n.callFrame]));
      const self = new Map<string, number>();
      profile.samples.forEach((id, i) => {
        const frame = byId.get(id)!;
        const where = `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber + 1}`;
        self.set(where, (self.get(where) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
      });
      console.log(
        [...self.entries()]
          .filter(([where]) => !where.startsWith("(idle)"))
          .sort((x, y) => y[1] - x[1])
          .slice(0, 25)
          .map(([where, ms]) => `${ms.toFixed(1).padStart(8)} ms  ${where}`)
          .join("\n"),
      );
    }

    const all = rows.flatMap((r) => r.ticks);
    const lines = [
      "minute  heap MB  DOM nodes (live)  listeners  samples  ticks  draw ms med / p99 / max  frame ms p99  long tasks",
    ];
    for (const { minute, m, ticks, longTasks } of rows) {
      const draw = ticks.map((t) => t.draw).sort((a, b) => a - b);
      const frame = ticks.map((t) => t.frame).sort((a, b) => a - b);
      lines.push(
        [
          String(minute).padStart(6),
          fixed(m.heapMB, 2).padStart(7),
          `${m.nodes} (${m.live})`.padStart(16),
          String(m.listeners).padStart(9),
          String(m.samples).padStart(7),
          String(ticks.length).padStart(5),
          `${fixed(quantile(draw, 0.5))} / ${fixed(quantile(draw, 0.99))} / ${fixed(draw.at(-1) ?? NaN)}`.padStart(24),
          fixed(quantile(frame, 0.99)).padStart(12),
          String(longTasks.length).padStart(10),
        ].join("  "),
      );
    }
    const from = rows.find((r) => r.minute === Math.min(2, MINUTES))!.m;
    const to = rows.at(-1)!.m;
    const under = all.filter((t) => t.draw < FRAME_MS).length;
    const underWithFrame = all.filter((t) => t.draw + t.frame < FRAME_MS).length;
    const drawSorted = all.map((t) => t.draw).sort((a, b) => a - b);
    const verdict = {
      minutes: MINUTES,
      ticks: all.length,
      ticksWithSample: all.filter((t) => t.sample).length,
      heapGrowthMB: Number((to.heapMB - from.heapMB).toFixed(3)),
      heapGrowthPct: Number((((to.heapMB - from.heapMB) / from.heapMB) * 100).toFixed(1)),
      nodeGrowth: to.nodes - from.nodes,
      listenerGrowth: to.listeners - from.listeners,
      drawMedianMs: Number(fixed(quantile(drawSorted, 0.5), 2)),
      drawP99Ms: Number(fixed(quantile(drawSorted, 0.99), 2)),
      drawMaxMs: Number(fixed(drawSorted.at(-1) ?? NaN, 2)),
      underFrame: Number((under / Math.max(1, all.length)).toFixed(4)),
      underFrameWithPaint: Number((underWithFrame / Math.max(1, all.length)).toFixed(4)),
      pageErrors: errors.length,
    };
    console.log(lines.join("\n"));
    console.log(
      `verdict: heap ${fixed(from.heapMB, 2)} MB at minute ${Math.min(2, MINUTES)} -> ${fixed(to.heapMB, 2)} MB at minute ${MINUTES} ` +
        `(${verdict.heapGrowthMB >= 0 ? "+" : ""}${fixed(verdict.heapGrowthMB, 2)} MB); ` +
        `${(verdict.underFrame * 100).toFixed(1)}% of ${all.length} ticks drawn under ${FRAME_MS} ms ` +
        `(${(verdict.underFrameWithPaint * 100).toFixed(1)}% with the frame's paint)`,
    );
    console.log(`BENCH perf-monitor ${JSON.stringify(verdict)}`);
    if (errors.length > 0) console.log(`page errors: ${errors.join(" | ")}`);
  } finally {
    child.stdin.end();
    child.kill();
  }
});
