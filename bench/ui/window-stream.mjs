// A long copilot answer streamed into the desktop window (WebKitGTK through
// WebKitWebDriver), and the same text streamed into a bare page in the same
// engine (the engine's MiniBrowser, drawing without accelerated compositing
// as the window does unless BENCH_BARE_COMPOSITING=on gives it WebKit's
// defaults) that appends each piece to a box following its end: alternated, RUNS times each, for each of
// three shapes of answer: plain paragraphs, Markdown (paragraphs, lists,
// headings, short code blocks) and one long `js` code block. A local stand-in
// speaking Ollama's streaming format sends the answer, its words numbered in
// reading order, in batches every BENCH_STREAM_EVERY ms (default 10; a longer
// time hands the answer over in clumps, as a loaded machine does) over
// BENCH_STREAM_MS (default 5 s; 0 sends it as fast as the socket takes it), to the window's back end and to
// the bare page alike. Figures per run: the gaps between frames from the send
// to the end (median, 90th percentile, longest), the time to the end, the
// longest gap in the first 300 ms after the send, and whether every word is
// shown in order; then, per shape, the window's figures against the bare
// page's: the median of the runs and the lowest run, each figure on its own.
// BENCH_PROFILE=1 splits the window's frames into the page's script and the
// engine's own work (see PROFILE_HOOKS).
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

import { Session, startDriver } from "../../tests/window/driver.mjs";
import { startStandin } from "../../tests/window/peers.mjs";
import { replyWordsInPage } from "../../tests/window/reply-words.mjs";
import { By, Capabilities, WebDriver } from "../../tests/window/node_modules/selenium-webdriver/index.js";
import { Executor, HttpClient } from "../../tests/window/node_modules/selenium-webdriver/http/index.js";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run bench/ui/window-stream`);
  return value;
};
const RUNS = Number(process.env.RUNS ?? "3");
const BYTES = Number(process.env.BENCH_STREAM_BYTES ?? "1048576");
const PIECES = Number(process.env.BENCH_STREAM_PIECES ?? "16386");
/** The time the stand-in takes to send the answer: a batch of pieces every 10 ms. */
const SEND_MS = Number(process.env.BENCH_STREAM_MS ?? "5000");
/** The time between the stand-in's batches. */
const EVERY_MS = Number(process.env.BENCH_STREAM_EVERY ?? "10");
const BARE_COMPOSITING = process.env.BENCH_BARE_COMPOSITING || "off";
const SHAPES = (process.env.BENCH_SHAPES ?? "paragraphs,markdown,code").split(",").filter(Boolean);
const work = env("BENCH_WORK");
/**
 * BENCH_MONITOR=1: the window streams with the performance monitor open
 * beside the copilot, drawing a tick a second; its server is the monitoring
 * stand-in in front of MOSSGATE_TEST_URI when MOSSGATE_STANDIN names it, else
 * MOSSGATE_TEST_URI itself.
 */
const MONITOR = process.env.BENCH_MONITOR === "1";

/** About BYTES of answer in `shape`, its words numbered w0, w1, … in reading order. */
function answerText(shape) {
  let word = 0;
  const words = (n) => Array.from({ length: n }, () => `w${word++}`).join(" ");
  const blocks = [];
  let size = 0;
  const add = (piece) => {
    blocks.push(piece);
    size += piece.length + 2;
  };
  if (shape === "code") {
    // One block: lines of a few words, a blank line now and then, as code has.
    const lines = [];
    for (let line = 0; size < BYTES; line++) {
      const text = line % 9 === 8 ? "" : `  const ${words(1)} = call(${words(8)});`;
      lines.push(text);
      size += text.length + 1;
    }
    return { text: `\`\`\`js\n${lines.join("\n")}\n\`\`\``, words: word };
  }
  for (let block = 0; size < BYTES; block++) {
    if (shape === "paragraphs") add(words(60));
    else if (block % 10 === 3) add(`\`\`\`js\n${words(12)}\n\n${words(12)}\n\`\`\``);
    else if (block % 10 === 6) add([1, 2, 3, 4].map((n) => `${n}. **${words(2)}** ${words(10)}`).join("\n"));
    else if (block % 10 === 9) add(`## ${words(4)}`);
    else add(`${words(30)} \`${words(1)}\` ${words(30)}`);
  }
  return { text: blocks.join("\n\n"), words: word };
}

/** The answer of `shape` cut into PIECES pieces. */
function answerOf(shape) {
  const { text, words } = answerText(shape);
  const size = Math.ceil(text.length / PIECES);
  const pieces = [];
  for (let at = 0; at < text.length; at += size) pieces.push(text.slice(at, at + size));
  return { shape, text, words, pieces };
}

/** The answer the stand-in sends now. */
let answer = answerOf(SHAPES[0]);

// The bare page: streams the same answer from the stand-in and appends each
// piece to a box that follows its end, a line of the answer to a block (one
// block holding all of it would be laid out whole at every piece).
const BARE = `<!doctype html><meta charset="utf-8"><title>bare</title>
<style>html,body{margin:0;height:100%;font:13px sans-serif}#box{height:100%;overflow-y:auto;white-space:pre-wrap;overflow-wrap:anywhere;padding:10px;box-sizing:border-box}#box>div{min-height:1em}</style>
<div id="box"></div>
<script>
window.__stream = async () => {
  const box = document.getElementById("box");
  box.textContent = "";
  let line = box.appendChild(document.createElement("div"));
  const add = (content) => {
    const parts = content.split("\\n");
    parts.forEach((part, index) => {
      if (index > 0) line = box.appendChild(document.createElement("div"));
      if (part !== "") line.append(part);
    });
  };
  const reply = await fetch("/api/chat", { method: "POST", body: "{}" });
  const reader = reply.body.getReader();
  const decoder = new TextDecoder();
  let rest = "";
  let asked = false;
  const follow = () => { asked = false; box.scrollTop = box.scrollHeight; };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    rest += decoder.decode(value, { stream: true });
    const lines = rest.split("\\n");
    rest = lines.pop();
    for (const line of lines) {
      if (line === "") continue;
      const content = JSON.parse(line).message.content;
      if (content !== "") add(content);
    }
    if (!asked) { asked = true; requestAnimationFrame(follow); }
  }
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  follow();
  return [...box.children].map((div) => div.textContent).join("\\n");
};
</script>`;

const line = (content, done) =>
  `${JSON.stringify({ model: "m", created_at: "2026-01-01T00:00:00Z", message: { role: "assistant", content }, done, ...(done ? { done_reason: "stop", prompt_eval_count: 1, eval_count: answer.pieces.length } : {}) })}\n`;
const server = createServer((req, res) => {
  if (req.method === "GET" && req.url === "/bare") {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(BARE);
    return;
  }
  req.resume();
  req.on("end", () => {
    if (req.method !== "POST" || req.url !== "/api/chat") return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": "application/x-ndjson" });
    const { pieces } = answer;
    const started = Date.now();
    let next = 0;
    const pump = () => {
      // The pieces due by now, as fast as the socket takes them.
      const due =
        SEND_MS <= 0
          ? pieces.length
          : Math.min(pieces.length, Math.ceil(((Date.now() - started) / SEND_MS) * pieces.length));
      while (next < due) {
        if (!res.write(line(pieces[next++], false))) return res.once("drain", pump);
      }
      if (next < pieces.length) return setTimeout(pump, EVERY_MS);
      res.end(line("", true));
    };
    pump();
  });
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const base = `http://127.0.0.1:${server.address().port}`;

// Installed before the send: the gaps between frames and the times of the
// frames until __gaps.running is cleared.
const GAPS = `
const gaps = (window.__gaps = { all: [], times: [], running: true });
let last = performance.now();
const frame = (now) => { gaps.all.push(now - last); gaps.times.push(now); last = now; if (gaps.running) requestAnimationFrame(frame); };
requestAnimationFrame(frame);`;

// BENCH_PROFILE=1: where the window's frames go. Installed before the send:
// the time of the page's own script in each frame (animation-frame callbacks
// with the renders they cause, the observers' callbacks, the messages from
// the back end), so that the rest of each gap is the engine's style, layout
// and paint; and the elements in the conversation at the end.
const PROFILE = process.env.BENCH_PROFILE === "1";
const PROFILE_HOOKS = `
const prof = (window.__prof = { raf: 0, resize: 0, intersect: 0, deliver: 0, calls: {}, frames: [], last: { raf: 0, resize: 0, intersect: 0, deliver: 0 } });
const timed = (key, fn) => function (...args) {
  prof.calls[key] = (prof.calls[key] ?? 0) + 1;
  const start = performance.now();
  try { return fn.apply(this, args); }
  finally { queueMicrotask(() => { prof[key] += performance.now() - start; }); }
};
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (cb) => raf(timed("raf", cb));
const RO = window.ResizeObserver;
window.ResizeObserver = class extends RO { constructor(cb) { super(timed("resize", cb)); } };
const IO = window.IntersectionObserver;
window.IntersectionObserver = class extends IO { constructor(cb, options) { super(timed("intersect", cb), options); } };
if (typeof window.__mossgate_deliver === "function") window.__mossgate_deliver = timed("deliver", window.__mossgate_deliver);
const sample = (now) => {
  const { raf: r, resize, intersect, deliver } = prof;
  prof.frames.push({ at: now, raf: r - prof.last.raf, resize: resize - prof.last.resize, intersect: intersect - prof.last.intersect, deliver: deliver - prof.last.deliver });
  prof.last = { raf: r, resize, intersect, deliver };
  document.body.dataset.prof = JSON.stringify({ frames: prof.frames, calls: prof.calls });
  if (prof.frames.length < 5000) raf(sample);
};
raf(sample);`;

/** The split of the frames' time: script per frame against the gap, by fifth of the stream. */
function profileOf(prof, { gaps, times }) {
  // The page's samples from the send's first frame on.
  const frames = prof.frames.filter((frame) => frame.at > times[0] - gaps[0] / 2);
  const n = Math.min(frames.length, gaps.length);
  const fifths = [0, 1, 2, 3, 4].map((f) => {
    const lo = Math.floor((f * n) / 5);
    const hi = Math.floor(((f + 1) * n) / 5);
    const sum = { gap: 0, raf: 0, resize: 0, intersect: 0, deliver: 0 };
    for (let i = lo; i < hi; i++) {
      sum.gap += gaps[i];
      for (const k of ["raf", "resize", "intersect", "deliver"]) sum[k] += frames[i][k];
    }
    const c = Math.max(1, hi - lo);
    const mean = (v) => (v / c).toFixed(1);
    const script = sum.raf + sum.resize + sum.intersect + sum.deliver;
    return `gap ${mean(sum.gap)} = frame callbacks ${mean(sum.raf)} + resize ${mean(sum.resize)} + intersection ${mean(sum.intersect)} + messages ${mean(sum.deliver)} + engine ${mean(sum.gap - script)}`;
  });
  return `profile, mean ms a frame per fifth of the frames, ${prof.elements} elements in the conversation at the end, ${JSON.stringify(prof.calls)} calls:\n    ${fifths.join("\n    ")}`;
}

/** What the first frames after the send are looked at for: the page setting up the reply. */
const EARLY_MS = 300;

/**
 * The figures of a run from its frames (`result`: gaps, frame times, the send's
 * time, the time to the end); `read` says how many numbered words were shown
 * and whether in order.
 */
function figures(result, read) {
  const { gaps, times, sent, ms } = result;
  const sorted = [...gaps].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))] ?? 0;
  let early = 0;
  let earlyAt = 0;
  gaps.forEach((gap, index) => {
    const after = times[index] - sent;
    if (after >= 0 && after - gap <= EARLY_MS && gap > early) [early, earlyAt] = [gap, after];
  });
  const complete = read.inOrder && read.words === answer.words;
  return {
    median: at(0.5),
    p90: at(0.9),
    longest: at(1),
    early,
    earlyAt,
    ms,
    frames: gaps.length,
    complete,
    seen: read.words,
  };
}

/** The numbered words of a text, and whether they are w0, w1, … in order. */
function wordsOf(text) {
  const seen = text.match(/w\d+/g) ?? [];
  let inOrder = true;
  for (let i = 0; inOrder && i < seen.length; i++) inOrder = seen[i] === `w${i}`;
  return { words: seen.length, inOrder };
}

async function windowRun(run) {
  const data = join(work, `data-${answer.shape}-${run}`);
  mkdirSync(data, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(data, "ai-settings.json"),
    JSON.stringify({ provider: "ollama", ollamaBaseUrl: base, approval: "ask" }),
  );
  process.env.MOSSGATE_DATA_DIR = data;
  const s = await Session.open({
    engine: "webkit",
    binary: env("BENCH_BINARY"),
    out: join(work, `out-${answer.shape}-${run}`),
  });
  try {
    await s.driver.manage().window().setRect({ x: 0, y: 0, width: 1440, height: 900 });
    await s.driver.manage().setTimeouts({ script: 120_000 });
    if (MONITOR) await openMonitor(s);
    const panel = "[data-testid=copilot-panel]";
    // The driver's scripts run in a world of their own: the hooks go into the page's through a script element.
    if (PROFILE)
      await s.driver.executeScript(
        `const script = document.createElement("script"); script.textContent = arguments[0]; document.head.append(script); script.remove();`,
        PROFILE_HOOKS,
      );
    // The panel may be open already: the page keeps that from the run before.
    if ((await s.count(panel)) === 0) await s.control("i");
    await s.fill(`${panel} textarea`, "Write the long answer");
    await s.driver.executeScript(GAPS);
    const result = await s.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const field = document.querySelector("${panel} textarea");
      const sent = performance.now();
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      const wait = () => {
        if (performance.now() - sent < 500 || document.querySelector(".copilot-busy") !== null) return setTimeout(wait, 20);
        requestAnimationFrame(() => requestAnimationFrame(() => {
          window.__gaps.running = false;
          const elements = document.querySelectorAll("[data-testid=copilot-conversation] *").length;
          const prof = document.body.dataset.prof === undefined ? null : { ...JSON.parse(document.body.dataset.prof), elements };
          done({ gaps: window.__gaps.all, times: window.__gaps.times, sent, ms: performance.now() - sent, prof });
        }));
      };
      wait();`);
    if (result.prof !== null) console.log(profileOf(result.prof, result));
    const read = await s.driver.executeAsyncScript(`(${replyWordsInPage})(1).then(arguments[arguments.length - 1])`);
    const errors = (await s.pageErrors()).filter((error) => /ResizeObserver/.test(error));
    return { ...figures(result, read), errors: errors.length };
  } finally {
    await s.close();
  }
}

/** The monitor's server: the stand-in when there is one, else the test server; closed at the end. */
let monitorServer = null;

/** Connects the window to the monitor's server and opens its performance monitor, drawing. */
async function openMonitor(s) {
  if (monitorServer === null) {
    const upstream = env("MOSSGATE_TEST_URI");
    monitorServer = process.env.MOSSGATE_STANDIN
      ? await startStandin("replica", upstream)
      : { uri: upstream, close: async () => undefined };
  }
  await s.fill("[data-testid=connect-screen] textarea", monitorServer.uri);
  await s.click(By.xpath("//button[normalize-space(.)='Connect']"));
  const nav = "[data-testid=navigator]";
  await s.find(`${nav} .nav-conn-row`, { timeout: 30_000 });
  await s.waitFor(
    async () => {
      // The row's buttons show while the pointer is over it: from elsewhere onto its head.
      await s.hover(`${nav} input`);
      await s.hover(`${nav} .nav-conn-head`);
      await s.click(By.xpath("//*[@data-testid='navigator']//button[@title='Performance']"), { timeout: 1_500 });
      return true;
    },
    15_000,
    "the connection's Performance button",
  );
  await s.find(".tab-pane:not([hidden]) [data-testid=perf-view] .perf-chart canvas", { timeout: 15_000 });
  await s.waitText(".tab-pane:not([hidden]) [data-testid=perf-samples]", /[1-9]/, 15_000);
}

async function bareRun() {
  // The bare page draws without accelerated compositing, like the window,
  // unless BENCH_BARE_COMPOSITING=on asks for WebKit's defaults.
  if (BARE_COMPOSITING !== "on") process.env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
  const driver = await startDriver("WebKitWebDriver", []);
  delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
  const caps = new Capabilities({
    "webkitgtk:browserOptions": { binary: env("BENCH_BARE_BROWSER"), args: ["--automation"] },
  });
  const session = await WebDriver.createSession(new Executor(new HttpClient(driver.url)), caps);
  try {
    await session.manage().window().setRect({ x: 0, y: 0, width: 1440, height: 900 });
    await session.manage().setTimeouts({ script: 120_000 });
    await session.get(`${base}/bare`);
    await session.executeScript(GAPS);
    const result = await session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const sent = performance.now();
      const end = (shown) => {
        window.__gaps.running = false;
        done({ gaps: window.__gaps.all, times: window.__gaps.times, sent, ms: performance.now() - sent, shown });
      };
      window.__stream().then(end, (e) => end(String(e)));`);
    return figures(result, wordsOf(result.shown));
  } finally {
    await session.quit().catch(() => {});
    driver.child.kill();
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const ms = (value, width = 4) => value.toFixed(0).padStart(width);
const row = (name, f) =>
  `${name.padEnd(8)} median ${ms(f.median)} ms  p90 ${ms(f.p90)} ms  longest ${ms(f.longest, 5)} ms  ` +
  `first ${EARLY_MS} ms: longest ${ms(f.early)} ms (ending ${ms(f.earlyAt)} ms after the send)  ` +
  `to the end ${(f.ms / 1000).toFixed(1).padStart(5)} s  ${f.frames} frames  every word in order: ${f.complete} (${f.seen} of ${answer.words})` +
  (f.errors === undefined ? "" : `  ResizeObserver errors: ${f.errors}`);
const tables = { median: [], lowest: [] };
try {
  console.log(
    `${(BYTES / 1024).toFixed(0)} KB answers in ${PIECES} pieces sent over ${SEND_MS} ms every ${EVERY_MS} ms${MONITOR ? ", the performance monitor open in the window" : ""}; window compositing: ${process.env.MOSSGATE_COMPOSITING ?? "decided by the window"}; ` +
      `bare page compositing: ${BARE_COMPOSITING === "on" ? "WebKit's defaults" : "off"}`,
  );
  for (const shape of SHAPES) {
    answer = answerOf(shape);
    console.log(
      `== ${shape}: ${(answer.text.length / 1024).toFixed(0)} KB in ${answer.pieces.length} pieces, ${answer.words} numbered words`,
    );
    const all = { window: [], bare: [] };
    for (let run = 1; run <= RUNS; run++) {
      const w = await windowRun(run);
      all.window.push(w);
      console.log(row("window", w));
      const b = await bareRun();
      all.bare.push(b);
      console.log(row("bare", b));
    }
    const complete = all.window.every((f) => f.complete);
    const cells = (pick) =>
      ["median", "p90", "longest", "early", "ms"].map((key) => {
        const [w, b] = [pick(all.window.map((f) => f[key])), pick(all.bare.map((f) => f[key]))];
        return `${ms(w)} / ${ms(b)} (${(w / Math.max(b, 1)).toFixed(2)}x)`;
      });
    for (const [name, pick] of [
      ["median", median],
      ["lowest", (list) => Math.min(...list)],
    ])
      tables[name].push(`| ${shape.padEnd(10)} | ${cells(pick).join(" | ")} | ${complete} |`);
  }
  for (const [name, rows] of Object.entries(tables)) {
    console.log(
      name === "median"
        ? `\nwindow / bare page, the median of ${RUNS} runs each, ms:`
        : `\nwindow / bare page, the lowest of ${RUNS} runs each (each figure on its own), ms:`,
    );
    console.log(
      `| shape      | median gap       | 90th percentile  | longest gap        | longest in first ${EARLY_MS} ms | to the end | every word |`,
    );
    console.log("|---|---|---|---|---|---|---|");
    for (const line of rows) console.log(line);
  }
} finally {
  await monitorServer?.close();
  server.closeAllConnections();
  server.close();
  // A browser its driver left behind must not keep the bench from ending.
  setTimeout(() => process.exit(), 2_000).unref();
}
