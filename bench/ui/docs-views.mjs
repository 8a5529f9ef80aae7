// The documents view's three views over one page of 1,000 documents of about
// 1 KB, in one engine: the desktop window (WebKitGTK through WebKitWebDriver)
// or Chromium over the loopback host (chromedriver). bench/ui/docs-views runs
// it in both under Xvfb and prints the figures side by side.
//
// Paint: from the click on a view's choice to the first frame painted with it
// (median of five). Scroll: 150 steps of 120 px, one per frame, in each view
// and in a plain list of the same 1,000 documents' one-line texts laid over
// the view (the page's own scrolling, nothing of ours): frames per second.
import { Session } from "../../tests/window/driver.mjs";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run bench/ui/docs-views`);
  return value;
};
const engine = env("BENCH_ENGINE");
const [width, height] = (process.env.BENCH_SIZE ?? "1440x900").split("x").map(Number);
// A brief run (the test command's) paints each view once and scrolls 30
// frames instead of 150: it checks that the benchmark runs, not the figures.
const brief = (process.env.MOSSGATE_BENCH_BRIEF ?? "") !== "";
const DB = `bench_docs_${Date.now().toString(36)}`;

const s = await Session.open({
  engine,
  binary: process.env.BENCH_BINARY,
  pageUrl: process.env.MOSSGATE_E2E_URL,
  out: env("BENCH_OUT"),
});
try {
  await s.driver.manage().window().setRect({ x: 0, y: 0, width, height });
  await s.driver.manage().setTimeouts({ script: 300_000 });
  const figures = await s.driver.executeAsyncScript(BENCH_SCRIPT(), env("MOSSGATE_TEST_URI"), DB);
  if (figures.error) throw new Error(figures.error);
  console.log(`BENCH docs-views ${engine} ${width}x${height} ${JSON.stringify(figures)}`);
} finally {
  await s.close();
}

// Runs in the page; calls back with the figures or {error}.
function BENCH_SCRIPT() {
  return `
const done = arguments[arguments.length - 1];
const [uri, db] = [arguments[0], arguments[1]];
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const call = (cmd, args) => window.__mossgateBridge
  ? window.__mossgateBridge.call(cmd, args)
  : window.webkit.messageHandlers.mossgate.postMessage({ cmd, args }).then((text) => {
      const reply = JSON.parse(text);
      if (!reply.ok) throw new Error(cmd + ": " + JSON.stringify(reply.error));
      return reply.value;
    });
async function until(check, what, ms = 30000) {
  const end = performance.now() + ms;
  for (;;) {
    const found = check();
    if (found) return found;
    if (performance.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(20);
  }
}
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const view = () => document.querySelector(".tab-pane:not([hidden]) [data-testid=documents-view]");
const choice = (name) => view().querySelector('[role="radio"][title="' + name + '"], [role="radio"][aria-label="' + name + '"]');

const trace = [];
async function paint(name, ready) {
  const started = performance.now();
  choice(name).click();
  const marks = [];
  while (view().querySelector(ready) === null) { await frame(); marks.push(Math.round(performance.now() - started)); }
  marks.push("ready");
  await frame();
  marks.push(Math.round(performance.now() - started));
  await frame();
  marks.push(Math.round(performance.now() - started));
  if (window.__benchTrace) trace.push(name + ": " + marks.join(" "));
  return performance.now() - started;
}

// One step per frame; the frame times give the rate.
async function scroll(step) {
  const times = [];
  for (let i = 0; i < ${brief ? 30 : 150}; i += 1) {
    times.push(await new Promise((r) => requestAnimationFrame(r)));
    step();
  }
  const span = times.at(-1) - times[0];
  return Math.round(((times.length - 1) * 1000 / span) * 10) / 10;
}
function nativeStep(scroller) {
  return () => {
    scroller.scrollTop = scroller.scrollTop + 120 >= scroller.scrollHeight - scroller.clientHeight ? 0 : scroller.scrollTop + 120;
  };
}
// The code editor scrolls on the wheel, not on scrollTop: a wheel notch per step.
function wheelStep(target) {
  return () => {
    target.dispatchEvent(new WheelEvent("wheel", { deltaY: 120, deltaMode: 0, bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
  };
}
function scrollerIn(root) {
  const all = [root, ...root.querySelectorAll("*")];
  return all.find((el) => {
    const style = getComputedStyle(el);
    return /(auto|scroll)/.test(style.overflowY) && el.scrollHeight > el.clientHeight + 10;
  });
}
function stepFor(root) {
  const editor = root.querySelector(".monaco-scrollable-element");
  if (editor !== null) return wheelStep(editor);
  return nativeStep(scrollerIn(root));
}

(async () => {
  window.__benchTrace = ${JSON.stringify(process.env.BENCH_TRACE === "1")};
  const { connId } = await call("connect", { uri, name: "seed" });
  const filler = "x".repeat(70);
  for (let batch = 0; batch < 4; batch += 1) {
    const docs = Array.from({ length: 250 }, (_, k) => {
      const i = batch * 250 + k;
      const fields = Array.from({ length: 10 }, (_, f) => "f" + f + ': "' + filler + i + '"').join(", ");
      return "{ n: " + i + ', at: ISODate("2024-01-01T00:00:00Z"), ' + fields + " }";
    });
    await call("insert_documents", { connId, db, coll: "big", documents: "[" + docs.join(",") + "]" });
  }
  await call("disconnect", { connId });

  // Connect through the screen, as a user does.
  const uriBox = await until(() => document.querySelector("[data-testid=connect-screen] textarea"), "the connect screen");
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
  setter.call(uriBox, uri);
  uriBox.dispatchEvent(new Event("input", { bubbles: true }));
  const connect = [...document.querySelectorAll("[data-testid=connect-screen] button")].find((b) => b.textContent.trim() === "Connect");
  connect.click();
  const dbRow = await until(() => document.querySelector('[data-testid="db-' + db + '"] .nav-db-row'), "the database");
  dbRow.click();
  const coll = await until(() => document.querySelector('[data-testid="coll-' + db + '.big"]'), "the collection");
  coll.click();
  await until(() => view() && choice("List view"), "the documents view");
  const size = view().querySelector("select");
  const select = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
  select.call(size, "1000");
  size.dispatchEvent(new Event("change", { bubbles: true }));
  await until(() => /^1–1000/.test(view().querySelector("[data-testid=docs-range]")?.textContent ?? ""), "1,000 documents");

  const views = [
    ["list", "List view", "[data-testid=doc-card]"],
    ["json", "JSON view", "[data-testid=doc-json][data-active=true] .view-line"],
    ["table", "Table view", ".doc-table-row"],
  ];
  const figures = {};
  const paints = {};
  for (let round = 0; round < ${brief ? 1 : 5}; round += 1)
    for (const [key, name, ready] of views) (paints[key] ??= []).push(await paint(name, ready));
  for (const [key] of views) figures[key + "PaintMs"] = Math.round(median(paints[key]));

  for (const [key, name, ready] of views) {
    await paint(name, ready);
    // The JSON view adds the rest of the page after its first screen: scrolled once whole.
    await until(() => view().querySelector('[data-testid=doc-json][data-active=true]:not([data-complete=true])') === null, "the whole text");
    await sleep(500);
    figures[key + "ScrollFps"] = await scroll(stepFor(view()));
  }

  // The plain list: the same documents' one-line texts in a scrolled block over the view.
  const box = view().getBoundingClientRect();
  const plain = document.createElement("div");
  plain.style.cssText = "position:fixed;overflow:auto;background:#0e1318;color:#ddd;font:12px monospace;z-index:1000;" +
    "left:" + box.left + "px;top:" + box.top + "px;width:" + box.width + "px;height:" + box.height + "px";
  const documents = Array.from({ length: 1000 }, (_, i) =>
    "{ n: " + i + ", " + Array.from({ length: 10 }, (_, f) => "f" + f + ': "' + filler + i + '"').join(", ") + " }");
  for (const text of documents) {
    const row = document.createElement("div");
    row.textContent = text;
    row.style.cssText = "white-space:nowrap;overflow:hidden;text-overflow:ellipsis;padding:6px 12px;border-bottom:1px solid #223";
    plain.append(row);
  }
  document.body.append(plain);
  await sleep(500);
  figures.plainListScrollFps = await scroll(nativeStep(plain));
  plain.remove();
  figures.jsonShareOfPlain = Math.round((figures.jsonScrollFps / figures.plainListScrollFps) * 100) / 100;
  if (trace.length > 0) figures.trace = trace;
  return figures;
})().then(done, (e) => done({ error: String(e && e.stack || e) }));
`;
}
