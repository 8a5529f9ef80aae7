// The documents view's three views over one page of 1,000 documents of about
// 1 KB, in one engine: the desktop window (WebKitGTK through WebKitWebDriver)
// or Chromium over the loopback host (chromedriver). bench/ui/docs-views runs
// it in both under Xvfb and prints the figures side by side.
//
// Paint: from the click on a view's choice to the frame after the one that
// drew it (median of BENCH_PAINT_ROUNDS, default five), with the frames of
// that round: the time between them and the view's items (cards, lines,
// rows) in the page at each. Scroll, in each view and in a plain list of the
// same documents' one-line texts laid over the view (the engine's own
// scrolling, nothing of ours), two ways:
//   - by script: one 120 px step per frame, by scrollTop (the code editor of
//     the JSON view has none: a WheelEvent dispatched from the script there);
//   - by wheel: real input, one wheel event every 16 ms: the X server's
//     wheel button (xdotool) under the desktop window, which GTK hands to
//     WebKit as a mouse's wheel; the DevTools protocol's
//     Input.dispatchMouseEvent (mouseWheel, 120 px) in Chromium.
// For each: frames per second (the page's animation frames: in the window
// drawn without compositing one a painted frame, and more than 60 when
// frames are cheap), frames per second that showed a new position, the
// longest gap between frames and the distance scrolled. A user sees at most
// the screen's rate.
//
//   node docs-views.mjs             one run, its figures in BENCH_OUT/<engine>-<n>.json
//   node docs-views.mjs summary DIR the medians of the runs kept in DIR, both engines
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Origin } from "../../tests/window/node_modules/selenium-webdriver/lib/input.js";

import { Session } from "../../tests/window/driver.mjs";
import { FRAME_LIMIT_MS, pageBench } from "./docs-views-page.mjs";

const KEYS = ["list", "json", "table"];

if (process.argv[2] === "summary") {
  summary(process.argv[3]);
  process.exit(0);
}

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run bench/ui/docs-views`);
  return value;
};
const engine = env("BENCH_ENGINE");
const [width, height] = (process.env.BENCH_SIZE ?? "1440x900").split("x").map(Number);
// A brief run (the test command's) paints each view once and scrolls 30
// steps instead of 150: it checks that the benchmark runs, not the figures.
const brief = (process.env.MOSSGATE_BENCH_BRIEF ?? "") !== "";
const steps = brief ? 30 : 150;
const WHEEL_EVERY_MS = 16;
// Each view's paint is timed this many times (BENCH_PAINT_ROUNDS, default 5).
const PAINT_ROUNDS = Math.max(1, Number(process.env.BENCH_PAINT_ROUNDS ?? "5") || 5);
const DB = `bench_docs_${Date.now().toString(36)}`;
// No step waits on the page or the driver for longer than this.
const STEP_LIMIT_MS = 120_000;

/** `promise`, or a failure naming `what` once `ms` have passed without an answer. */
async function bounded(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer in ${ms / 1000} s while ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

const s = await bounded(
  Session.open({
    engine,
    binary: process.env.BENCH_BINARY,
    pageUrl: process.env.MOSSGATE_E2E_URL,
    out: env("BENCH_OUT"),
  }),
  STEP_LIMIT_MS,
  "the window started",
);
let status = 0;
try {
  const figures = await measure(s.driver);
  await inPage(s.driver, "teardown", env("MOSSGATE_TEST_URI"), DB);
  const file = join(env("BENCH_OUT"), `${engine}-${process.env.BENCH_RUN ?? "1"}.json`);
  writeFileSync(file, JSON.stringify(figures));
  console.log(`BENCH docs-views ${engine} ${width}x${height} ${JSON.stringify(figures)}`);
} catch (failure) {
  console.error(`docs-views (${engine}): ${failure.message}`);
  status = 1;
} finally {
  await s.close();
}
process.exit(status);

/** Runs `method` of the page's helpers with `args`; its value, or its failure as an error naming the step. */
async function inPage(driver, method, ...args) {
  const answer = await bounded(
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const [method, args] = [arguments[0], arguments[1]];
       Promise.resolve().then(() => window.__docsBench[method](...args)).then(
         (value) => done({ value }),
         (e) => done({ error: String((e && e.message) || e) }));`,
      method,
      args,
    ),
    STEP_LIMIT_MS + 10_000,
    `the page ran ${method}`,
  );
  if (answer.error !== undefined) throw new Error(`${method}: ${answer.error}`);
  return answer.value;
}

/** Sends `count` wheel events of 120 px at (x, y), one every 16 ms; names the way it sent them. */
async function wheel(driver, { x, y }, count) {
  if (engine === "chromium") {
    // Straight to the browser over the DevTools protocol, one event every
    // 16 ms without waiting for each to be handled, as a wheel sends them.
    const cdp = await bounded(driver.createCDPConnection("page"), 30_000, "the DevTools connection opened");
    await cdp.send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y });
    let next = performance.now();
    for (let i = 0; i < count; i += 1) {
      cdp.execute("Input.dispatchMouseEvent", {
        type: "mouseWheel",
        x,
        y,
        deltaX: 0,
        deltaY: 120,
      });
      next += WHEEL_EVERY_MS;
      const wait = next - performance.now();
      if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    }
    // Answered once the events before it were handled.
    await cdp.send("Input.dispatchMouseEvent", {
      type: "mouseMoved",
      x,
      y: y + 1,
    });
    driver._cdpWsConnection.close();
    return "DevTools Input.dispatchMouseEvent mouseWheel";
  }
  // WebKitWebDriver's wheel actions cannot scroll steadily: a scroll of any
  // duration reaches the page as one event, and a run of short ones scrolls
  // back and forth. The wheel buttons of the X server under which the window
  // runs can, through GTK as a mouse's: the window stands at the screen's
  // corner (its rectangle was set so) without a frame of its own, so a page
  // point is the screen's point, and the page checks that the pointer came.
  await inPage(driver, "pointerAt");
  const xdotool = (...args) => execFileSync("xdotool", args.map(String), { timeout: STEP_LIMIT_MS });
  xdotool("mousemove", x - 5, y - 5, "mousemove", x, y);
  await inPage(driver, "pointerCame", { x, y });
  xdotool("click", "--repeat", count, "--delay", WHEEL_EVERY_MS, 5);
  return "X server wheel buttons (xdotool)";
}

async function measure(driver) {
  await bounded(driver.manage().window().setRect({ x: 0, y: 0, width, height }), 30_000, "the window was sized");
  await driver.manage().setTimeouts({ script: STEP_LIMIT_MS });
  await driver.executeScript(`(${pageBench})(window, arguments[0])`, FRAME_LIMIT_MS);
  await inPage(driver, "setup", env("MOSSGATE_TEST_URI"), DB);

  const figures = {
    engine,
    size: `${width}x${height}`,
    paintMs: {},
    paintFrames: {},
    script: {},
    wheel: {},
  };
  const paints = Object.fromEntries(KEYS.map((key) => [key, []]));
  for (let round = 0; round < (brief ? 1 : PAINT_ROUNDS); round += 1)
    for (const key of KEYS) paints[key].push(await inPage(driver, "paint", key));
  for (const key of KEYS) {
    // The frames of the round whose time is the median.
    const middle = [...paints[key]].sort((a, b) => a.ms - b.ms)[Math.floor(paints[key].length / 2)];
    figures.paintMs[key] = Math.round(middle.ms);
    figures.paintFrames[key] = middle.frames;
  }

  const scrollBoth = async (key) => {
    figures.script[key] = await inPage(driver, "scrollByScript", key, steps);
    const point = await inPage(driver, "recordStart");
    figures.wheelInput = await bounded(
      wheel(driver, point, steps),
      STEP_LIMIT_MS,
      `wheel events went to the ${key} view`,
    );
    figures.wheel[key] = await inPage(driver, "recordStop");
  };
  // BENCH_ONLY=paint: the paint times alone.
  if (process.env.BENCH_ONLY === "paint") return figures;
  for (const key of KEYS) {
    await inPage(driver, "show", key);
    await scrollBoth(key);
  }
  await inPage(driver, "plainStart");
  await scrollBoth("plain");
  await inPage(driver, "plainEnd");
  return figures;
}

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** The medians of every run kept in `dir`, per engine, and the window's paint time over Chromium's. */
function summary(dir) {
  const runs = {};
  for (const name of readdirSync(dir).filter((n) => /^(webkit|chromium)-\d+\.json$/.test(n))) {
    const figures = JSON.parse(readFileSync(join(dir, name), "utf8"));
    (runs[figures.engine] ??= []).push(figures);
  }
  const med = (list, pick) => median(list.map(pick));
  const rows = [];
  const of = {};
  for (const [name, list] of Object.entries(runs)) {
    of[name] = {};
    for (const key of [...KEYS, "plain"]) {
      const row = {
        engine: name,
        view: key,
        runs: list.length,
        paintMs: key === "plain" ? "" : med(list, (f) => f.paintMs[key]),
        scriptFps: med(list, (f) => f.script[key]?.fps),
        scriptMovingFps: med(list, (f) => f.script[key]?.movingFps),
        scriptLongestMs: med(list, (f) => f.script[key]?.longestGapMs),
        wheelFps: med(list, (f) => f.wheel[key]?.fps),
        wheelMovingFps: med(list, (f) => f.wheel[key]?.movingFps),
        wheelLongestMs: med(list, (f) => f.wheel[key]?.longestGapMs),
        wheelPx: med(list, (f) => f.wheel[key]?.scrolledPx),
      };
      of[name][key] = row;
      rows.push(row);
    }
  }
  console.log(
    `docs-views: medians of ${Object.values(runs)
      .map((l) => l.length)
      .join(" / ")} runs (${Object.keys(runs).join(" / ")})`,
  );
  console.log(
    `wheel input: ${Object.values(runs)
      .map((l) => `${l[0].engine}: ${l[0].wheelInput}`)
      .join("; ")}`,
  );
  console.table(rows);
  console.log(
    "paint frames (ms since the frame before, the click for the first; the view's items in the page), each run:",
  );
  for (const [name, list] of Object.entries(runs))
    for (const key of KEYS)
      console.log(
        `  ${name.padEnd(8)} ${key.padEnd(5)} ${list
          .map((f) => (f.paintFrames?.[key] ?? []).map((one) => `${one.gapMs} ms/${one.items}`).join(", "))
          .join("  |  ")}`,
      );
  if (of.webkit && of.chromium) {
    const ratios = Object.fromEntries(
      KEYS.map((key) => [key, Math.round((of.webkit[key].paintMs / of.chromium[key].paintMs) * 100) / 100]),
    );
    console.log(`paint, window over Chromium: ${JSON.stringify(ratios)}`);
  }
}
