// A WebDriver session on the interface: the desktop window through
// WebKitWebDriver, or the loopback page in Chromium through chromedriver, and
// the few things the walk does with it (find, click, type, measure, shoot).
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

import { By, Capabilities, Key, until, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

export { By, Key };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Starts a WebDriver server and waits until it answers /status. */
export async function startDriver(command, args) {
  const port = await freePort();
  const child = spawn(command, [...args, `--port=${port}`], { stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  child.stdout.on("data", (d) => (log += d));
  child.stderr.on("data", (d) => (log += d));
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error(`${command} exited: ${log}`);
    try {
      const answer = await fetch(`${url}/status`);
      if (answer.ok) return { url, child, log: () => log };
    } catch {
      // not listening yet
    }
    await sleep(50);
  }
  child.kill();
  throw new Error(`${command} did not answer in 10 s: ${log}`);
}

// Installed in the page: uncaught errors and unhandled rejections, the time
// of the last click, and watchers that note when a view's first content was
// drawn (the frame after it appeared).
const PAGE_PROBE = `
if (!window.__walk) {
  const walk = (window.__walk = { errors: [], lastClick: 0, drawn: {} });
  addEventListener("error", (e) => walk.errors.push("error: " + (e.error && e.error.stack ? e.error.stack.split("\\n")[0] : e.message)));
  // A rejection the page marked as handled (its listener ran first, at the page's start) is not an error.
  addEventListener("unhandledrejection", (e) => e.defaultPrevented || walk.errors.push("unhandled rejection: " + (e.reason && e.reason.message ? e.reason.message : String(e.reason))));
  addEventListener("pointerdown", () => (walk.lastClick = performance.now()), true);
  addEventListener("click", () => { if (performance.now() - walk.lastClick > 1000) walk.lastClick = performance.now(); }, true);
  const pane = () => document.querySelector(".tab-pane:not([hidden])") || document;
  const visible = (el) => el && el.getClientRects().length > 0;
  walk.ready = {
    documents: () => [...pane().querySelectorAll("[data-testid=doc-card]")].some(visible),
    charts: () => { const c = [...pane().querySelectorAll(".perf-chart canvas")]; return c.length >= 6 && c.every((x) => x.width > 0 && x.height > 0); },
    terminal: () => /[>$] *$/m.test((pane().querySelector(".xterm-rows") || {}).textContent || ""),
    // The test server has no $sample: its refusal, shown in the view, is what is drawn then.
    schema: () => [...pane().querySelectorAll("[data-testid=schema-summary], [data-testid=schema-view] [role=alert]")].some(visible),
    indexes: () => [...pane().querySelectorAll("[data-testid=index-row]")].some(visible),
    cluster: () => [...pane().querySelectorAll("[data-testid=cluster-members] tbody tr, .cluster-line")].some(visible),
  };
  walk.watch = (name) => {
    const started = walk.lastClick;
    const check = () => {
      if (walk.ready[name]()) {
        requestAnimationFrame(() => (walk.drawn[name] = { ms: performance.now() - started }));
        return;
      }
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  };
}
`;

export class Session {
  /**
   * engine "webkit": starts WebKitWebDriver, which starts `binary --automation`
   * (the desktop window). engine "chromium": starts chromedriver and opens `pageUrl`.
   */
  static async open({ engine, binary, pageUrl, out }) {
    let server;
    let caps;
    if (engine === "webkit") {
      server = await startDriver("WebKitWebDriver", []);
      caps = { "webkitgtk:browserOptions": { binary, args: ["--automation"] } };
    } else {
      server = await startDriver(process.env.MOSSGATE_CHROMEDRIVER ?? "chromedriver", []);
      caps = {
        "browserName": "chrome",
        "goog:chromeOptions": {
          binary: process.env.MOSSGATE_CHROMIUM ?? "/usr/bin/chromium",
          args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1440,900", "--no-first-run"],
        },
      };
    }
    let driver;
    try {
      driver = await WebDriver.createSession(new Executor(new HttpClient(server.url)), new Capabilities(caps));
    } catch (failure) {
      server.child.kill();
      throw new Error(`no WebDriver session: ${failure.message}\n${server.log()}`);
    }
    const session = new Session(engine, driver, server, out);
    if (engine === "chromium") await driver.get(pageUrl);
    await session.waitFor(
      () =>
        driver.executeScript(
          "return !document.getElementById('splash') && !!document.getElementById('root').firstChild",
        ),
      30_000,
      "the page to start",
    );
    await driver.executeScript(PAGE_PROBE);
    return session;
  }

  constructor(engine, driver, server, out) {
    this.engine = engine;
    this.driver = driver;
    this.server = server;
    this.out = out;
    this.timings = {};
    this.findings = [];
    mkdirSync(out, { recursive: true });
  }

  async close() {
    try {
      await Promise.race([this.driver.quit(), sleep(10_000)]);
    } catch {
      // The driver ends the program with the session either way.
    } finally {
      this.server.child.kill();
    }
  }

  /** Polls `check` until it gives a truthy value; fails naming `what` after `timeout` ms. */
  async waitFor(check, timeout = 10_000, what = "a condition") {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        const value = await check();
        if (value) return value;
      } catch (failure) {
        last = failure;
      }
      if (Date.now() > end) {
        throw new Error(`waited ${timeout} ms for ${what}${last ? `: ${last.name} ${last.message}` : ""}`);
      }
      await sleep(100);
    }
  }

  /** The first displayed element for a CSS selector or a By locator, within `root`. */
  async find(locator, { root, timeout = 10_000 } = {}) {
    const by = typeof locator === "string" ? By.css(locator) : locator;
    return this.waitFor(
      async () => {
        for (const el of await (root ?? this.driver).findElements(by)) if (await el.isDisplayed()) return el;
        return null;
      },
      timeout,
      `${by}`,
    );
  }

  async count(locator, root) {
    const by = typeof locator === "string" ? By.css(locator) : locator;
    return (await (root ?? this.driver).findElements(by)).length;
  }

  /** Clicks the element once it takes a click (an element still being laid out may refuse for a moment). */
  async click(locator, options = {}) {
    let last;
    return this.waitFor(
      async () => {
        const el = await this.find(locator, options);
        await this.driver.executeScript("arguments[0].scrollIntoView({block: 'nearest'})", el);
        try {
          await el.click();
          return el;
        } catch (failure) {
          if (!/NotInteractable|Intercepted|StaleElement/.test(failure.name)) throw failure;
          last = failure;
        }
        try {
          // An element under a layer of its own (the code editor's text) takes a pointer click at its centre.
          await this.driver.actions({ async: true }).move({ origin: el }).click().perform();
          return el;
        } catch (failure) {
          if (!/NotInteractable|Intercepted|StaleElement|MoveTargetOutOfBounds/.test(failure.name)) throw failure;
          last = failure;
          return null;
        }
      },
      options.timeout ?? 10_000,
      `${locator} to take a click${last ? ` (${last.name})` : ""}`,
    );
  }

  /**
   * Clicks the element and waits until `took` tells the click had its effect.
   * A click the page did not see (one that reached the page at a place the
   * element had just left) is made once more while the element still stands
   * there, enabled; a click the page saw is never repeated.
   */
  async clickTaken(locator, took, what, timeout = 5_000) {
    await this.click(locator);
    try {
      return await this.waitFor(took, timeout, what);
    } catch (failure) {
      const [el] = await this.driver.findElements(typeof locator === "string" ? By.css(locator) : locator);
      if (await took()) return true;
      if (el === undefined || !(await el.isDisplayed()) || !(await el.isEnabled())) throw failure;
    }
    console.log(`the page did not see the click for ${what}: clicking once more`);
    await this.click(locator);
    return this.waitFor(took, timeout, `${what}, after a second click`);
  }

  async rightClick(locator, options) {
    const el = await this.find(locator, options);
    await this.driver.executeScript("arguments[0].scrollIntoView({block: 'nearest'})", el);
    await this.driver.actions({ async: true }).contextClick(el).perform();
    return el;
  }

  async hover(locator, options) {
    const el = await this.find(locator, options);
    await this.driver.executeScript("arguments[0].scrollIntoView({block: 'nearest'})", el);
    await this.driver.actions({ async: true }).move({ origin: el }).perform();
    return el;
  }

  /** Replaces the value of a text field by typing. */
  async fill(locator, text, options) {
    const el = await this.find(locator, options);
    await el.clear();
    if (text !== "") await el.sendKeys(text);
    return el;
  }

  async keys(...keys) {
    await this.driver
      .actions({ async: true })
      .sendKeys(...keys)
      .perform();
  }

  /** Presses `key` with Control held (Key.chord is not understood by every driver). */
  async control(key) {
    await this.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
  }

  async text(locator, options) {
    return (await this.find(locator, options)).getText();
  }

  /** Waits until the element's text matches `pattern`; returns the text. */
  async waitText(locator, pattern, timeout = 10_000) {
    let seen = "";
    return this.waitFor(
      async () => {
        const els = await this.driver.findElements(typeof locator === "string" ? By.css(locator) : locator);
        const texts = [];
        for (const el of els) {
          if (!(await el.isDisplayed())) continue;
          // Text drawn in layers the driver reads as empty (the terminal's rows) is read from the DOM.
          const text = (await el.getText()) || (await this.driver.executeScript("return arguments[0].textContent", el));
          if (pattern.test(text)) return text;
          texts.push(text);
        }
        seen = texts.join(" | ");
        return null;
      },
      timeout,
      `${locator} to read ${pattern} (read "${seen}")`,
    );
  }

  /** Starts timing the next click to the first drawn content of a view kind. */
  async watch(name) {
    await this.driver.executeScript("window.__walk.watch(arguments[0])", name);
  }

  /** Waits for the watched view's first drawn content and keeps its time. */
  async drawn(name, view, timeout = 30_000) {
    const ms = await this.waitFor(
      () => this.driver.executeScript("return window.__walk.drawn[arguments[0]]?.ms", name),
      timeout,
      `the first drawn content of ${view}`,
    );
    this.timings[view] = Math.round(ms);
    return ms;
  }

  /** Uncaught errors and unhandled rejections of the page so far. */
  async pageErrors() {
    return this.driver.executeScript(
      "return window.__walk ? window.__walk.errors.slice() : ['the page probe is gone']",
    );
  }

  /**
   * Keeps a screenshot of the view and notes what the page can measure as
   * wrong there: charts of zero size and text cut by its box.
   */
  async check(view) {
    const png = await this.screenshot();
    writeFileSync(join(this.out, `${view}.png`), png, "base64");
    const found = await this.driver.executeScript(MEASURE);
    for (const f of found) this.findings.push(`${view}: ${f}`);
  }

  /**
   * The view as a PNG in base64. WebKit's driver takes it after the page's
   * next drawing, which a window drawn without compositing makes only when
   * something changes: a dot of one pixel, all but transparent, changes at
   * every frame while it is taken.
   */
  async screenshot() {
    if (this.engine !== "webkit") return this.driver.takeScreenshot();
    await this.driver.executeScript(`
      const dot = (window.__walkDot = document.body.appendChild(document.createElement("div")));
      dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none";
      let n = 0;
      const paint = () => {
        if (!dot.isConnected) return;
        dot.style.background = ++n % 2 ? "#000" : "#fff";
        requestAnimationFrame(paint);
      };
      requestAnimationFrame(paint);`);
    try {
      return await this.driver.takeScreenshot();
    } finally {
      await this.driver.executeScript("window.__walkDot?.remove()");
    }
  }

  saveTimings() {
    writeFileSync(
      join(this.out, "first-drawn.json"),
      JSON.stringify({ engine: this.engine, views: this.timings }, null, 2),
    );
  }
}

// Text that runs out of its box (ellipsised text aside), a page that scrolls
// sideways, and chart canvases of zero size, in the shown pane and dialogs.
const MEASURE = `
const found = [];
const selector = "button, h1, h2, h3, p, label, th, .labelled-field-label, .labelled-field-hint, .modal-body, .toast, .tab, .badge";
for (const el of document.querySelectorAll(selector)) {
  if (el.closest("[hidden]") || el.clientWidth === 0 || el.getClientRects().length === 0) continue;
  const style = getComputedStyle(el);
  if (style.textOverflow === "ellipsis" || style.overflowX === "auto" || style.overflowX === "scroll") continue;
  if (el.closest(".monaco-editor, .xterm")) continue;
  if (el.scrollWidth > el.clientWidth + 1 && (style.overflow !== "visible" || el.scrollWidth > el.clientWidth + 1)) {
    found.push("text cut: " + el.tagName.toLowerCase() + "." + String(el.className).split(" ")[0] + " " + JSON.stringify((el.textContent || "").trim().slice(0, 50)));
  }
}
if (document.documentElement.scrollWidth > window.innerWidth + 1) found.push("the page scrolls sideways");
for (const canvas of document.querySelectorAll(".tab-pane:not([hidden]) .perf-chart canvas, .tab-pane:not([hidden]) canvas.chart")) {
  if (canvas.getClientRects().length === 0) continue;
  if (canvas.width === 0 || canvas.height === 0) found.push("blank chart: a canvas of zero size");
}
for (const select of document.querySelectorAll("select")) {
  if (select.getClientRects().length === 0) continue;
  const style = getComputedStyle(select);
  if ((style.appearance || style.webkitAppearance) !== "none") found.push("a drop-down in the engine's own look: " + (select.getAttribute("aria-label") || select.className));
}
for (const box of document.querySelectorAll(".tab-pane:not([hidden]) .perf-chart")) {
  if (box.getClientRects().length > 0 && !box.querySelector("canvas")) found.push("blank chart: a chart box without a canvas");
}
return found;
`;

export { until };
