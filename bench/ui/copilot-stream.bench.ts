import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import { type CDPSession, expect, type Page, test } from "@playwright/test";

import { replyWordsInPage } from "../../tests/window/reply-words.mjs";

// Copilot answers streamed in small deltas by a local stand-in speaking
// Ollama's streaming format, through the real back end and the page's panel:
// Markdown (paragraphs, lists, code blocks, headings), one code block, and
// one paragraph on a single line, each of 64 KB, 1 MB and 4 MB. Figures per
// answer: the deltas sent, the page's long tasks (when each started after the
// send, and how long it took), the longest gap between frames, the time from
// the send to the end, how far the view was from the end after each frame
// while it streamed (a view left behind draws nothing new, and its frames
// say nothing), the page's JavaScript heap after the answer against before
// it, whether the view is at its end, how many groups of the answer's
// rows are in the page, and whether the answer shown is complete and in order
// (scrolled through from its top, every numbered word once, in order). After
// the 1 MB Markdown answer, the time of each key typed in the message field,
// from the key to the next paint.
//
//   bench/ui/run build/release copilot-stream
//
// BENCH_TRACE=1 records the browser's own work while the answer streams and
// prints, per fifth of the stream, the mean time of each step of its frames
// (style, layout, layerize, paint): what grows with the answer shown.
//
// BENCH_CPU_SLOWDOWN (a factor, e.g. 4) has the browser run the page's
// work that many times slower while the answer streams, as on a loaded
// machine.
//
// BENCH_STREAM_SIZES (bytes, comma-separated), BENCH_STREAM_SHAPES
// (markdown, code, paragraph) and BENCH_STREAM_DELTA (characters a delta)
// change what is streamed. BENCH_UI_DIST_LOCAL (a built ui/dist folder)
// serves the page's files from that folder instead of the host's own, to
// measure an interface change without building the host again.

const SIZES = (process.env["BENCH_STREAM_SIZES"] ?? "65536,1048576,4194304").split(",").map(Number);
const SHAPES = (process.env["BENCH_STREAM_SHAPES"] ?? "markdown,code,paragraph").split(",") as Shape[];
const DELTA = Number(process.env["BENCH_STREAM_DELTA"] ?? "100");
type Shape = "markdown" | "code" | "paragraph";

// The browser counts a page answered from local files as outside the local
// network and refuses it the loopback host's socket: with BENCH_UI_DIST_LOCAL
// that check is off.
if (process.env["BENCH_UI_DIST_LOCAL"] !== undefined)
  test.use({
    launchOptions: {
      executablePath: process.env["MOSSGATE_CHROMIUM"] ?? "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-background-networking",
        "--disable-component-update",
        "--no-first-run",
        "--disable-features=LocalNetworkAccessChecks",
      ],
    },
  });

declare global {
  interface Window {
    __mossgateBridge?: { call(cmd: string, args?: unknown): Promise<unknown> };
    __streamBench?: {
      longTasks: [number, number][];
      gap: number;
      fromEnd: number[];
      sent: number;
      keys: number[];
      running: boolean;
    };
    __replyTail?: () => string;
  }
}

/** About `bytes` of text in the given shape whose words are numbered w0, w1, … in reading order. */
function answerText(bytes: number, shape: Shape): { text: string; words: number } {
  const parts: string[] = [];
  let size = 0;
  let word = 0;
  const words = (n: number) => {
    const out: string[] = [];
    for (let i = 0; i < n; i++) out.push(`w${word++}`);
    return out.join(" ");
  };
  if (shape === "paragraph") {
    while (size < bytes) {
      const piece = words(50);
      parts.push(piece);
      size += piece.length + 1;
    }
    return { text: parts.join(" "), words: word };
  }
  if (shape === "code") {
    while (size < bytes) {
      const piece = `  const x = [${words(10)}];`;
      parts.push(piece);
      size += piece.length + 1;
    }
    return { text: `\`\`\`js\n${parts.join("\n")}\n\`\`\``, words: word };
  }
  for (let block = 0; size < bytes; block++) {
    let piece: string;
    if (block % 10 === 3) piece = `\`\`\`js\n${words(12)}\n\n${words(12)}\n\`\`\``;
    else if (block % 10 === 6) piece = [1, 2, 3, 4].map((n) => `${n}. **${words(2)}** ${words(10)}`).join("\n");
    else if (block % 10 === 9) piece = `## ${words(4)}`;
    else piece = `${words(30)} \`${words(1)}\` ${words(30)}`;
    parts.push(piece);
    size += piece.length + 2;
  }
  return { text: parts.join("\n\n"), words: word };
}

/** The back end reads at most this many bytes of an answer (32 MiB); a longer one ends in a failure. */
const ANSWER_CAP = 32 * 1024 * 1024;

/** A line of the stand-in's stream: a piece of the answer, or its end after `count` pieces. */
function ollamaLine(message: string, done: boolean, count = 0): string {
  return `${JSON.stringify({ model: "m", created_at: "2026-01-01T00:00:00Z", message: { role: "assistant", content: message }, done, ...(done ? { done_reason: "stop", prompt_eval_count: 1, eval_count: count } : {}) })}\n`;
}

/** Starts the stand-in: every chat request is answered with `pieces`, as fast as the socket takes them. */
async function startOllama(pieces: string[]): Promise<{ url: string; server: Server }> {
  const line = (message: string, done: boolean) => ollamaLine(message, done, pieces.length);
  const server = createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      if (req.method !== "POST" || req.url !== "/api/chat") {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "Content-Type": "application/x-ndjson" });
      let next = 0;
      const pump = () => {
        while (next < pieces.length) {
          const ok = res.write(line(pieces[next++]!, false));
          if (!ok) {
            res.once("drain", pump);
            return;
          }
        }
        res.end(line("", true));
      };
      pump();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    server,
  };
}

async function useStandIn(page: Page, url: string) {
  await page.evaluate(async (base) => {
    const bridge = window.__mossgateBridge!;
    const view = (await bridge.call("ai_settings")) as {
      models: unknown;
      openaiBaseUrl: string;
      mcp: { enabled: boolean; port: number };
    };
    await bridge.call("ai_save_settings", {
      settings: {
        provider: "ollama",
        models: view.models,
        openaiBaseUrl: view.openaiBaseUrl,
        ollamaBaseUrl: base,
        approval: "ask",
        mcpEnabled: false,
        mcpPort: view.mcp.port,
      },
    });
  }, url);
}

/** The page's JavaScript heap in bytes, after a collection. */
async function heap(cdp: CDPSession): Promise<number> {
  await cdp.send("HeapProfiler.collectGarbage");
  const usage = (await cdp.send("Runtime.getHeapUsage")) as {
    usedSize: number;
  };
  return usage.usedSize;
}

/**
 * Types 21 keys in the message field and reports the page's event timing of
 * the keys that took 16 ms or more from the key to the next paint, with the
 * time of their handlers; the field is emptied after.
 */
async function typingCost(page: Page): Promise<string> {
  const field = page.getByTestId("copilot-panel").getByRole("textbox");
  await field.focus();
  await page.evaluate(() => {
    const keys: { name: string; duration: number; handlers: number }[] = [];
    (window as unknown as { __keys: typeof keys }).__keys = keys;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries() as PerformanceEventTiming[])
        keys.push({
          name: entry.name,
          duration: entry.duration,
          handlers: entry.processingEnd - entry.processingStart,
        });
    }).observe({
      type: "event",
      durationThreshold: 16,
      buffered: false,
    } as PerformanceObserverInit);
  });
  await page.keyboard.type("how many orders today", { delay: 40 });
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
  const keys = await page.evaluate(
    () =>
      (
        window as unknown as {
          __keys: { name: string; duration: number; handlers: number }[];
        }
      ).__keys,
  );
  await field.fill("");
  const slow = keys.filter((key) => key.name === "keydown" || key.name === "input" || key.name === "keypress");
  if (slow.length === 0) return "no key event of 16 ms or more";
  return `${slow.length} key events of 16 ms or more to the next paint (longest ${Math.max(...slow.map((k) => k.duration))} ms; their handlers at most ${Math.max(...slow.map((k) => k.handlers)).toFixed(1)} ms)`;
}

/**
 * Run in the page: the last two numbered words of the conversation's first
 * reply, from its last two groups of rows in the page. An answer the
 * answer's cap cut may end inside a word: its start counts as written ("w18"
 * of "w1891525").
 */
function replyTail(): string {
  const reply = document.querySelector("[data-testid=copilot-conversation] [data-testid=copilot-reply] .copilot-md");
  const groups = [...(reply?.querySelectorAll(".copilot-md-group") ?? [])];
  const text = groups
    .slice(-2)
    .map((group) => group.textContent ?? "")
    .join(" ");
  return (text.match(/w\d+/g) ?? []).slice(-2).join(" ");
}

/**
 * Opens the chat again from the history, after a new chat, and reports the
 * page's long tasks and longest gap between frames until the answer ends in
 * the page with `tail` (what `replyTail` read at the end of the stream) and
 * the view is at its end for 30 frames (or 60 s).
 */
async function reopen(page: Page, tail: string): Promise<string> {
  const panel = page.getByTestId("copilot-panel");
  await panel.getByRole("button", { name: "New chat" }).click();
  await panel.getByRole("button", { name: "History" }).click();
  const open = panel.locator("[data-testid=copilot-history] .copilot-history-open").first();
  await open.waitFor();
  await page.evaluate(() => {
    const tasks: number[] = [];
    (window as unknown as { __reopenTasks: number[] }).__reopenTasks = tasks;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) tasks.push(entry.duration);
    }).observe({ type: "longtask", buffered: false });
  });
  await page.evaluate(`window.__replyTail = ${replyTail.toString()}`);
  await open.click();
  const shown = await page.evaluate(async (last) => {
    const started = performance.now();
    let [before, gap, settled] = [started, 0, 0];
    let fromEnd = Infinity;
    let whole = false;
    while (settled < 30 && performance.now() - started < 60_000) {
      const now = await new Promise<number>((resolve) => requestAnimationFrame(resolve));
      gap = Math.max(gap, now - before);
      before = now;
      const box = document.querySelector<HTMLElement>("[data-testid=copilot-conversation]")!;
      // The answer is the chat's first reply; a failure (the answer's cap) may follow it.
      whole = window.__replyTail!() === last;
      fromEnd = box.scrollHeight - box.scrollTop - box.clientHeight;
      settled = whole && fromEnd < 60 ? settled + 1 : 0;
    }
    const tasks = (window as unknown as { __reopenTasks: number[] }).__reopenTasks;
    return { ms: performance.now() - started, gap, whole, fromEnd, tasks };
  }, tail);
  const over = shown.tasks.filter((d) => d > 50);
  return (
    `chat opened again: ${shown.whole && shown.fromEnd < 60 ? `at its end, ending "${tail}" as shown` : `not settled (ends "${tail}" as shown: ${shown.whole}, ${shown.fromEnd.toFixed(0)} px from the end)`}` +
    ` after ${shown.ms.toFixed(0)} ms (30 settled frames included); long tasks over 50 ms: ${over.length}` +
    `${over.length > 0 ? `, longest ${Math.max(...over).toFixed(0)} ms` : ""}; longest gap between frames ${shown.gap.toFixed(0)} ms`
  );
}

/** The mean time of the frames' steps in each fifth of a trace, from its events' names and durations. */
function frameSteps(trace: Buffer): string {
  const { traceEvents } = JSON.parse(trace.toString()) as { traceEvents: TraceEvent[] };
  const steps = ["UpdateLayoutTree", "Layout", "Layerize", "Paint"];
  const events = traceEvents.filter((e) => e.ph === "X" && e.dur !== undefined && steps.includes(e.name));
  if (events.length === 0) return "trace: no frame steps recorded";
  const first = Math.min(...events.map((e) => e.ts));
  const span = Math.max(...events.map((e) => e.ts)) - first + 1;
  const lines = steps.map((step) => {
    const sums = [0, 0, 0, 0, 0];
    const counts = [0, 0, 0, 0, 0];
    for (const e of events) {
      if (e.name !== step) continue;
      const fifth = Math.floor(((e.ts - first) / span) * 5);
      sums[fifth]! += e.dur! / 1000;
      counts[fifth]! += 1;
    }
    const means = sums.map((sum, i) => (counts[i] === 0 ? "-" : (sum / counts[i]!).toFixed(2)));
    return `${step.padEnd(16)} ${means.join(" / ")} ms`;
  });
  return [
    "mean time a step, per fifth of the stream:",
    ...lines,
    taskSpread(traceEvents),
    longTaskSteps(traceEvents),
  ].join("\n");
}

type TraceEvent = {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  tid?: number;
  args?: {
    data?: { type?: string; functionName?: string; url?: string; lineNumber?: number };
    beginData?: {
      stackTrace?: { functionName: string; url: string; lineNumber: number }[];
      dirtyObjects?: number;
      totalObjects?: number;
    };
  };
};

/** An event's name, with the event's type or the function's name and place when it has them. */
function traceName(event: TraceEvent): string {
  const data = event.args?.data;
  if (data?.type !== undefined) return `${event.name} ${data.type}`;
  const begin = event.args?.beginData;
  const objects = begin?.dirtyObjects === undefined ? "" : ` (${begin.dirtyObjects} of ${begin.totalObjects} objects)`;
  // A layout the page's script asked for, with BENCH_TRACE=stacks: where it asked.
  const stack = begin?.stackTrace;
  if (stack !== undefined && stack.length > 0)
    return `${event.name}${objects} forced at ${stack
      .slice(0, 4)
      .map((f) => `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber}`)
      .join(" < ")}`;
  if (data?.url !== undefined && data.url !== "")
    return `${event.name} ${data.functionName || "(anonymous)"} ${data.url.split("/").pop()}:${data.lineNumber ?? 0}`;
  return `${event.name}${objects}`;
}

/** The page's main thread: the one that laid the page out. */
function mainThread(traceEvents: TraceEvent[]): number | undefined {
  const counts = new Map<number, number>();
  for (const e of traceEvents)
    if (e.name === "Layout" && e.tid !== undefined) counts.set(e.tid, (counts.get(e.tid) ?? 0) + 1);
  return [...counts].sort((a, b) => b[1] - a[1])[0]?.[0];
}

/** The outermost tasks of the page's main thread, however long. */
function mainTasks(traceEvents: TraceEvent[]): TraceEvent[] {
  const tid = mainThread(traceEvents);
  const tasks = traceEvents
    .filter((e) => e.ph === "X" && e.dur !== undefined && e.tid === tid && e.name.endsWith("RunTask"))
    .sort((a, b) => a.ts - b.ts);
  const outer: TraceEvent[] = [];
  let reached = -Infinity;
  for (const task of tasks) {
    if (task.ts < reached) continue;
    outer.push(task);
    reached = task.ts + task.dur!;
  }
  return outer;
}

/**
 * How long the page's main-thread tasks took while the answer streamed: the
 * median, 90th and 99th percentile and the longest of those of 1 ms or more,
 * and the work inside the three longest, two levels deep (steps of 1 ms or
 * more), so that what makes the longest task can be read.
 */
function taskSpread(traceEvents: TraceEvent[]): string {
  const tasks = mainTasks(traceEvents).filter((task) => task.dur! >= 1000);
  if (tasks.length === 0) return "no task of 1 ms or more on the page's main thread";
  const ms = tasks.map((task) => task.dur! / 1000).sort((a, b) => a - b);
  const at = (share: number) => ms[Math.min(ms.length - 1, Math.floor(share * ms.length))]!.toFixed(1);
  const lines = [
    `main-thread tasks of 1 ms or more: ${ms.length}; median ${at(0.5)}, p90 ${at(0.9)}, p99 ${at(0.99)}, longest ${ms.at(-1)!.toFixed(1)} ms; over 50 ms: ${ms.filter((d) => d > 50).length}`,
  ];
  const tid = tasks[0]!.tid;
  const spans = traceEvents.filter((e) => e.ph === "X" && e.dur !== undefined && e.tid === tid);
  // The collector's pauses on the page's thread, which land in whatever task runs then.
  for (const kind of ["MajorGC", "MinorGC"]) {
    const pauses = spans.filter((e) => e.name === kind).map((e) => e.dur! / 1000);
    if (pauses.length > 0)
      lines.push(
        `  ${kind}: ${pauses.length}, longest ${Math.max(...pauses).toFixed(1)}, total ${pauses.reduce((a, b) => a + b, 0).toFixed(0)} ms`,
      );
  }
  const children = (parent: TraceEvent): TraceEvent[] => {
    const end = parent.ts + parent.dur!;
    let reached = parent.ts;
    const out: TraceEvent[] = [];
    for (const e of spans
      .filter((e) => e !== parent && e.ts >= parent.ts && e.ts + e.dur! <= end)
      .sort((a, b) => a.ts - b.ts || b.dur! - a.dur!)) {
      if (e.ts < reached) continue;
      reached = e.ts + e.dur!;
      out.push(e);
    }
    return out;
  };
  const tree = (event: TraceEvent, depth: number): string[] => {
    const own = `${"  ".repeat(depth)}${traceName(event)} ${(event.dur! / 1000).toFixed(1)}`;
    if (depth >= Number(process.env["BENCH_TRACE_DEPTH"] ?? "3")) return [own];
    return [
      own,
      ...children(event)
        .filter((e) => e.dur! >= 1000)
        .flatMap((e) => tree(e, depth + 1)),
    ];
  };
  // Tasks by kind: a frame's drawing (it paints), or by the longest step directly inside.
  const kinds = new Map<string, number[]>();
  for (const task of tasks) {
    const inside = children(task);
    const kind = inside.some((e) => e.name === "Paint")
      ? "drawing a frame"
      : traceName(inside.sort((a, b) => b.dur! - a.dur!)[0] ?? task);
    kinds.set(kind, [...(kinds.get(kind) ?? []), task.dur! / 1000]);
  }
  for (const [kind, durations] of [...kinds].sort((a, b) => b[1].length - a[1].length).slice(0, 6)) {
    durations.sort((a, b) => a - b);
    const p90 = durations[Math.min(durations.length - 1, Math.floor(0.9 * durations.length))]!;
    lines.push(`  ${kind}: ${durations.length}, p90 ${p90.toFixed(1)}, longest ${durations.at(-1)!.toFixed(1)} ms`);
  }
  for (const task of [...tasks]
    .sort((a, b) => b.dur! - a.dur!)
    .slice(0, Number(process.env["BENCH_TRACE_TASKS"] ?? "3")))
    lines.push(...tree(task, 1));
  return lines.join("\n");
}

/**
 * What the tasks of 50 ms or more spent their time on: the events directly
 * inside them (on the page's main thread), summed by name, per task.
 */
function longTaskSteps(traceEvents: TraceEvent[]): string {
  const spans = traceEvents.filter((e) => e.ph === "X" && e.dur !== undefined);
  const tasks = spans.filter((e) => e.name.endsWith("RunTask") && e.dur! >= 50_000);
  if (tasks.length === 0) return "no task of 50 ms or more";
  const sums = new Map<string, number>();
  for (const task of tasks) {
    const end = task.ts + task.dur!;
    // The outermost events inside the task: each not inside another one taken.
    let reached = task.ts;
    const inside = spans
      .filter((e) => e !== task && e.tid === task.tid && e.ts >= task.ts && e.ts + e.dur! <= end)
      .sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
    for (const e of inside) {
      if (e.ts < reached) continue;
      reached = e.ts + e.dur!;
      sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur! / 1000);
    }
  }
  const top = [...sums].sort((a, b) => b[1] - a[1]).slice(0, 8);
  return `${tasks.length} tasks of 50 ms or more, mean ms a task by what they ran: ${top.map(([name, ms]) => `${name} ${(ms / tasks.length).toFixed(1)}`).join(", ")}`;
}

for (const shape of SHAPES) {
  for (const bytes of SIZES) {
    test(`copilot: ${shape}, ${(bytes / 1024).toFixed(0)} KB in deltas of ${DELTA}`, async ({ page, browser }) => {
      test.setTimeout(900_000);
      const { text, words } = answerText(bytes, shape);
      const pieces: string[] = [];
      for (let at = 0; at < text.length; at += DELTA) pieces.push(text.slice(at, at + DELTA));
      const ollama = await startOllama(pieces);
      try {
        await page.setViewportSize({ width: 1440, height: 900 });
        const dist = process.env["BENCH_UI_DIST_LOCAL"];
        if (dist !== undefined) {
          const { existsSync } = await import("node:fs");
          await page.route("**/*", async (route) => {
            const path = new URL(route.request().url()).pathname;
            const file = `${dist}/${path === "/" ? "index.html" : path.slice(1)}`;
            if (!path.includes("..") && existsSync(file) && !file.endsWith("/")) await route.fulfill({ path: file });
            else await route.fallback();
          });
        }
        await page.goto(process.env["MOSSGATE_E2E_URL"]!);
        await page.waitForFunction(() => window.__mossgateBridge !== undefined);
        await useStandIn(page, ollama.url);
        const cdp = await page.context().newCDPSession(page);
        await page.keyboard.press("Control+I");
        const panel = page.getByTestId("copilot-panel");
        await expect(panel).toBeVisible();
        const emptyTyping = shape === "markdown" && bytes === 1 << 20 ? await typingCost(page) : "";
        await panel.getByRole("textbox").fill("Write the long answer");
        const heapBefore = await heap(cdp);
        await page.evaluate(() => {
          const bench = {
            longTasks: [] as [number, number][],
            gap: 0,
            fromEnd: [] as number[],
            sent: performance.now(),
            keys: [] as number[],
            running: true,
          };
          window.__streamBench = bench;
          new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) bench.longTasks.push([entry.startTime - bench.sent, entry.duration]);
          }).observe({ type: "longtask", buffered: false });
          let last = performance.now();
          const box = document.querySelector<HTMLElement>("[data-testid=copilot-conversation]")!;
          // Read after the frame is drawn, when reading the layout costs nothing.
          const fromEnd = () => bench.fromEnd.push(box.scrollHeight - box.scrollTop - box.clientHeight);
          const frame = (now: number) => {
            if (bench.running) setTimeout(fromEnd, 0);
            bench.gap = Math.max(bench.gap, now - last);
            last = now;
            if (bench.running) requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        });
        // BENCH_PROFILE: the functions that took the most time of their own while
        // the answer streamed; BENCH_PROFILE=heap: those that allocated the most,
        // what the collector took since included.
        const heapProfile = process.env["BENCH_PROFILE"] === "heap";
        if (heapProfile) {
          await cdp.send("HeapProfiler.enable");
          await cdp.send("HeapProfiler.startSampling", {
            samplingInterval: 16384,
            includeObjectsCollectedByMajorGC: true,
            includeObjectsCollectedByMinorGC: true,
          });
        } else if (process.env["BENCH_PROFILE"]) {
          await cdp.send("Profiler.enable");
          await cdp.send("Profiler.start");
        }
        if (process.env["BENCH_TRACE"])
          await browser.startTracing(page, {
            categories: [
              "devtools.timeline",
              "toplevel",
              ...(process.env["BENCH_TRACE"] === "stacks" ? ["disabled-by-default-devtools.timeline.stack"] : []),
            ],
          });
        const slowdown = Number(process.env["BENCH_CPU_SLOWDOWN"] ?? "1");
        if (slowdown > 1) await cdp.send("Emulation.setCPUThrottlingRate", { rate: slowdown });
        const started = Date.now();
        await panel.getByRole("textbox").press("Enter");
        await expect(panel.getByTestId("copilot-busy")).toBeVisible();
        // Polled by the page itself, twice a second: a locator's polling walks the
        // whole page, whose cost grows with the answer shown.
        await page.waitForFunction(() => document.querySelector(".copilot-busy") === null, undefined, {
          polling: 500,
          timeout: 880_000,
        });
        const streamMs = Date.now() - started;
        if (slowdown > 1) await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
        if (process.env["BENCH_TRACE"]) console.log(frameSteps(await browser.stopTracing()));
        if (heapProfile) {
          type Node = {
            callFrame: { functionName: string; url: string; lineNumber: number };
            selfSize: number;
            children: Node[];
          };
          const { profile } = (await cdp.send("HeapProfiler.stopSampling")) as { profile: { head: Node } };
          const bySite = new Map<string, number>();
          const walk = (node: Node) => {
            const f = node.callFrame;
            const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
            bySite.set(key, (bySite.get(key) ?? 0) + node.selfSize);
            node.children.forEach(walk);
          };
          walk(profile.head);
          const total = [...bySite.values()].reduce((a, b) => a + b, 0);
          console.log(
            [
              `allocated while it streamed: ${(total / 1048576).toFixed(0)} MB`,
              ...[...bySite]
                .sort((a, b) => b[1] - a[1])
                .slice(0, 20)
                .map(([k, v]) => `${(v / 1048576).toFixed(1)} MB ${k}`),
            ].join("\n"),
          );
        } else if (process.env["BENCH_PROFILE"]) {
          const { profile } = (await cdp.send("Profiler.stop")) as {
            profile: {
              nodes: {
                id: number;
                callFrame: {
                  functionName: string;
                  url: string;
                  lineNumber: number;
                  columnNumber: number;
                };
              }[];
              samples: number[];
              timeDeltas: number[];
            };
          };
          const self = new Map<number, number>();
          profile.samples.forEach((id, i) => self.set(id, (self.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0)));
          const byName = new Map<string, number>();
          for (const node of profile.nodes) {
            const f = node.callFrame;
            const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber}:${f.columnNumber}`;
            byName.set(key, (byName.get(key) ?? 0) + (self.get(node.id) ?? 0));
          }
          console.log(
            [...byName]
              .sort((a, b) => b[1] - a[1])
              .slice(0, 15)
              .map(([k, v]) => `${(v / 1000).toFixed(0)} ms ${k}`)
              .join("\n"),
          );
        }
        // Two more frames: the last jump to the end, and a task that ends the stream, are recorded.
        await page.evaluate(
          () =>
            new Promise((resolve) =>
              requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 100))),
            ),
        );
        const result = await page.evaluate(() => {
          const bench = window.__streamBench!;
          bench.running = false;
          const box = document.querySelector<HTMLElement>("[data-testid=copilot-conversation]")!;
          return {
            longTasks: bench.longTasks,
            gap: bench.gap,
            fromEnd: bench.fromEnd,
            atEnd: box.scrollHeight - box.scrollTop - box.clientHeight,
            groups: document.querySelectorAll("[data-testid=copilot-reply] .copilot-md-group").length,
          };
        });
        const heapAfter = await heap(cdp);
        // Two views a step: the page keeps at least a view above and below the one shown.
        // An answer longer than the cap ends at the last whole line before it,
        // most often inside a word, with the cap's failure after it.
        const capped = pieces.reduce((sum, piece) => sum + Buffer.byteLength(ollamaLine(piece, false)), 0) > ANSWER_CAP;
        const read = (await page.evaluate(`(${replyWordsInPage.toString()})(2, ${capped})`)) as Awaited<
          ReturnType<typeof replyWordsInPage>
        >;
        const inOrder = read.inOrder && (capped ? read.words < words : read.words === words);
        const durations = result.longTasks.map(([, d]) => d);
        const longest = durations.length === 0 ? 0 : Math.max(...durations);
        const timeline = result.longTasks.map(([start, d]) => `${Math.round(start)}: ${Math.round(d)}`).join(", ");

        // The chat as stored ends as the answer shown: its last word, or the
        // start of the word the answer's cap cut (which reads as out of order).
        const tail = await page.evaluate(replyTail);
        const reopened = await reopen(page, tail);
        const typing =
          shape === "markdown" && bytes === 1 << 20
            ? `typing beside the answer: ${await typingCost(page)}; in an empty chat: ${emptyTyping}`
            : "";

        console.log(
          [
            `== ${shape}: ${(text.length / 1024).toFixed(0)} KB in ${pieces.length} deltas of ${DELTA} characters, ${words} numbered words${slowdown > 1 ? `, the page's work ${slowdown}x slower while it streams` : ""}`,
            `send to end of stream: ${streamMs} ms`,
            `long tasks: ${durations.length} (over 50 ms: ${durations.filter((d) => d > 50).length}), longest ${longest.toFixed(0)} ms, total ${durations.reduce((a, b) => a + b, 0).toFixed(0)} ms`,
            `long tasks (start after the send: duration), ms: ${timeline}`,
            `longest gap between frames: ${result.gap.toFixed(0)} ms`,
            `view more than 60 px from its end after ${result.fromEnd.filter((d) => d > 60).length} of ${result.fromEnd.length} frames, at most ${Math.max(0, ...result.fromEnd).toFixed(0)} px`,
            `page heap: ${(heapBefore / 1048576).toFixed(1)} MB before, ${(heapAfter / 1048576).toFixed(1)} MB after (${((heapAfter - heapBefore) / text.length).toFixed(1)} bytes a byte of answer)`,
            `answer shown ${capped ? "up to the answer's cap" : "complete"} and in order: ${inOrder} (${read.words} of ${words} words, read in ${read.steps} views, ending "${tail}"); view ${result.atEnd.toFixed(0)} px from its end; ${result.groups} groups of rows in the page`,
            reopened,
            ...(typing === "" ? [] : [typing]),
          ].join("\n"),
        );
        expect(inOrder).toBe(true);
      } finally {
        await new Promise<void>((resolve) => {
          ollama.server.closeAllConnections();
          ollama.server.close(() => resolve());
        });
      }
    });
  }
}
