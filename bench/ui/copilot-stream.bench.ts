import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import { expect, test } from "@playwright/test";

// A copilot answer of about 1 MB of Markdown (paragraphs, lists and code
// blocks) streamed in 10,000 pieces by a local stand-in speaking Ollama's
// streaming format, through the real back end and the page's panel. Figures:
// the page's longest task and the long tasks over 50 ms while the answer
// streams, the time from the send to the end, and whether the answer shown
// is complete and in order (every numbered word once, in order).
//
//   bench/ui/run build/release copilot-stream
//
// BENCH_STREAM_PIECES and BENCH_STREAM_BYTES change the size.

const PIECES = Number(process.env["BENCH_STREAM_PIECES"] ?? "10000");
const BYTES = Number(process.env["BENCH_STREAM_BYTES"] ?? String(1 << 20));

declare global {
  interface Window {
    __mossgateBridge?: { call(cmd: string, args?: unknown): Promise<unknown> };
    __streamBench?: { longTasks: number[]; starts: number[]; sent: number };
  }
}

/** About `bytes` of Markdown whose words are numbered w0, w1, … in reading order. */
function answerText(bytes: number): { text: string; words: number } {
  const parts: string[] = [];
  let size = 0;
  let word = 0;
  const words = (n: number) => {
    const out: string[] = [];
    for (let i = 0; i < n; i++) out.push(`w${word++}`);
    return out.join(" ");
  };
  for (let block = 0; size < bytes; block++) {
    let piece: string;
    if (block % 10 === 3)
      piece = `\`\`\`js\n${words(12)}\n\n${words(12)}\n\`\`\``;
    else if (block % 10 === 6)
      piece = [1, 2, 3, 4]
        .map((n) => `${n}. **${words(2)}** ${words(10)}`)
        .join("\n");
    else if (block % 10 === 9) piece = `## ${words(4)}`;
    else piece = `${words(30)} \`${words(1)}\` ${words(30)}`;
    parts.push(piece);
    size += piece.length + 2;
  }
  return { text: parts.join("\n\n"), words: word };
}

/** Starts the stand-in: every chat request is answered with `pieces`, as fast as the socket takes them. */
async function startOllama(
  pieces: string[],
): Promise<{ url: string; server: Server }> {
  const line = (message: string, done: boolean) =>
    `${JSON.stringify({ model: "m", created_at: "2026-01-01T00:00:00Z", message: { role: "assistant", content: message }, done, ...(done ? { done_reason: "stop", prompt_eval_count: 1, eval_count: pieces.length } : {}) })}\n`;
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

test("copilot: a 1 MB answer streamed in 10,000 pieces", async ({ page }) => {
  test.setTimeout(600_000);
  const { text, words } = answerText(BYTES);
  const size = Math.ceil(text.length / PIECES);
  const pieces: string[] = [];
  for (let at = 0; at < text.length; at += size)
    pieces.push(text.slice(at, at + size));
  const ollama = await startOllama(pieces);

  try {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(process.env["MOSSGATE_E2E_URL"]!);
    await page.waitForFunction(() => window.__mossgateBridge !== undefined);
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
    }, ollama.url);

    await page.keyboard.press("Control+I");
    const panel = page.getByTestId("copilot-panel");
    await expect(panel).toBeVisible();
    await panel.getByRole("textbox").fill("Write the long answer");
    await page.evaluate(() => {
      const bench = {
        longTasks: [] as number[],
        starts: [] as number[],
        sent: 0,
      };
      window.__streamBench = bench;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries())
          bench.longTasks.push(entry.duration);
      }).observe({ type: "longtask", buffered: false });
    });
    await page.evaluate(() => (window.__streamBench!.sent = performance.now()));
    const cdp = process.env["BENCH_PROFILE"]
      ? await page.context().newCDPSession(page)
      : null;
    const traced: {
      name: string;
      dur?: number;
      ph: string;
      ts: number;
      tid: number;
    }[] = [];
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.start");
      cdp.on(
        "Tracing.dataCollected",
        (e: { value: { name: string; dur?: number; ph: string }[] }) =>
          traced.push(...e.value),
      );
      await cdp.send("Tracing.start", {
        categories: "devtools.timeline,toplevel",
        transferMode: "ReportEvents",
      });
    }
    const started = Date.now();
    await panel.getByRole("textbox").press("Enter");
    await expect(panel.getByTestId("copilot-busy")).toBeVisible();
    await expect(panel.getByTestId("copilot-busy")).toHaveCount(0, {
      timeout: 540_000,
    });
    const streamMs = Date.now() - started;
    if (cdp) {
      // The functions that took the most time of their own, for a slow run.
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
      const self = new Map<number, number>();
      profile.samples.forEach((id, i) =>
        self.set(id, (self.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0)),
      );
      const byName = new Map<string, number>();
      for (const node of profile.nodes) {
        const f = node.callFrame;
        const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
        byName.set(key, (byName.get(key) ?? 0) + (self.get(node.id) ?? 0));
      }
      const done = new Promise((resolve) =>
        cdp.once("Tracing.tracingComplete", resolve),
      );
      await cdp.send("Tracing.end");
      await done;
      console.log(
        `events over 50 ms: ${[...new Set(traced.filter((e) => (e.dur ?? 0) > 50_000).map((e) => e.name))].join(", ")}`,
      );
      // What the long tasks of the main thread were made of.
      for (const task of traced.filter(
        (e) =>
          (e.name === "RunTask" ||
            e.name === "ThreadControllerImpl::RunTask") &&
          (e.dur ?? 0) > 50_000,
      )) {
        const inside = traced
          .filter(
            (e) =>
              e.tid === task.tid &&
              e.ph === "X" &&
              e.name !== "RunTask" &&
              e.ts >= task.ts &&
              e.ts < task.ts + task.dur!,
          )
          .sort((a, b) => (b.dur ?? 0) - (a.dur ?? 0))
          .slice(0, 6)
          .map((e) => `${e.name} ${((e.dur ?? 0) / 1000).toFixed(0)}`);
        console.log(
          `long task ${(task.dur! / 1000).toFixed(0)} ms: ${inside.join(", ")}`,
        );
      }
      const byEvent = new Map<string, number>();
      for (const e of traced)
        if (e.ph === "X" && e.dur)
          byEvent.set(e.name, (byEvent.get(e.name) ?? 0) + e.dur / 1000);
      console.log(
        [...byEvent]
          .sort((a, b) => b[1] - a[1])
          .slice(0, 12)
          .map(([k, v]) => `${v.toFixed(0)} ms trace ${k}`)
          .join("\n"),
      );
      console.log(
        [...byName]
          .sort((a, b) => b[1] - a[1])
          .slice(0, 15)
          .map(([k, v]) => `${(v / 1000).toFixed(0)} ms ${k}`)
          .join("\n"),
      );
    }
    // One more frame, so that a task that ends the stream is recorded.
    await page.evaluate(
      () =>
        new Promise((resolve) =>
          requestAnimationFrame(() => setTimeout(resolve, 100)),
        ),
    );

    const { longTasks, starts, shown } = await page.evaluate(() => ({
      longTasks: window.__streamBench!.longTasks,
      starts: window.__streamBench!.starts.map(
        (t) => t - window.__streamBench!.sent,
      ),
      shown:
        document.querySelector("[data-testid=copilot-reply] .copilot-md")
          ?.textContent ?? "",
    }));
    const seen = shown.match(/w\d+/g) ?? [];
    let inOrder = seen.length === words;
    for (let i = 0; inOrder && i < seen.length; i++)
      inOrder = seen[i] === `w${i}`;
    const longest = longTasks.length === 0 ? 0 : Math.max(...longTasks);
    const over50 = longTasks.filter((d) => d > 50).length;
    const timeline = longTasks
      .map((d, i) => `${Math.round(starts[i] ?? 0)}: ${Math.round(d)}`)
      .join(", ");

    console.log(
      [
        `answer: ${(text.length / 1024).toFixed(0)} KB in ${pieces.length} pieces, ${words} numbered words`,
        `send to end of stream: ${streamMs} ms`,
        `long tasks: ${longTasks.length} (over 50 ms: ${over50}), longest ${longest.toFixed(0)} ms, total ${longTasks.reduce((a, b) => a + b, 0).toFixed(0)} ms`,
        `long tasks (start after the send: duration), ms: ${timeline}`,
        `answer shown complete and in order: ${inOrder} (${seen.length} of ${words} words)`,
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
