// What bench/ui/docs-views.mjs runs inside the page. `pageBench` is sent to
// the page as its source text and called there with the page's global
// object; it leaves its helpers in `__docsBench`. Every wait in it has a
// bound: a page whose animation frames stop (an engine that draws only when
// something changed, a hidden window) fails the step with a message that
// says what it was waiting for, instead of leaving the benchmark hanging.

/** How long one animation frame may take before the step fails. */
export const FRAME_LIMIT_MS = 5000;

export function pageBench(g, frameLimitMs) {
  const doc = g.document;
  const sleep = (ms) => new Promise((resolve) => g.setTimeout(resolve, ms));
  let framesSeen = 0;

  /** The next animation frame's time; fails after `frameLimitMs` naming `what`. */
  function frame(what) {
    return new Promise((resolve, reject) => {
      const timer = g.setTimeout(() => {
        reject(
          new Error(
            `no animation frame came in ${frameLimitMs} ms while ${what} ` +
              `(the page is ${doc.visibilityState}, ${framesSeen} frames seen before)`,
          ),
        );
      }, frameLimitMs);
      g.requestAnimationFrame((time) => {
        g.clearTimeout(timer);
        framesSeen += 1;
        resolve(time);
      });
    });
  }

  async function until(check, what, ms = 30000) {
    const end = g.performance.now() + ms;
    for (;;) {
      const found = check();
      if (found) return found;
      if (g.performance.now() > end) throw new Error(`waited ${ms} ms for ${what}`);
      await sleep(20);
    }
  }

  const view = () => doc.querySelector(".tab-pane:not([hidden]) [data-testid=documents-view]");
  const choice = (name) =>
    view().querySelector(`[role="radio"][title="${name}"], [role="radio"][aria-label="${name}"]`);

  const VIEWS = {
    list: { name: "List view", ready: "[data-testid=doc-card]" },
    json: {
      name: "JSON view",
      ready: "[data-testid=doc-json][data-active=true] .view-line",
    },
    table: { name: "Table view", ready: ".doc-table-row" },
  };

  const call = (cmd, args) =>
    g.__mossgateBridge
      ? g.__mossgateBridge.call(cmd, args)
      : g.webkit.messageHandlers.mossgate.postMessage({ cmd, args }).then((text) => {
          const reply = JSON.parse(text);
          if (!reply.ok) throw new Error(`${cmd}: ${JSON.stringify(reply.error)}`);
          return reply.value;
        });

  const FILLER = "x".repeat(70);
  const fieldsOf = (i) => Array.from({ length: 10 }, (_, f) => `f${f}: "${FILLER}${i}"`).join(", ");

  /** 1,000 documents of about 1 KB in `db`.big, opened in the documents view, 1,000 a page. */
  async function setup(uri, db) {
    const { connId } = await call("connect", { uri, name: "seed" });
    for (let batch = 0; batch < 4; batch += 1) {
      const docs = Array.from({ length: 250 }, (_, k) => {
        const i = batch * 250 + k;
        return `{ n: ${i}, at: ISODate("2024-01-01T00:00:00Z"), ${fieldsOf(i)} }`;
      });
      await call("insert_documents", {
        connId,
        db,
        coll: "big",
        documents: `[${docs.join(",")}]`,
      });
    }
    await call("disconnect", { connId });

    // Connect through the screen, as a user does.
    const uriBox = await until(() => doc.querySelector("[data-testid=connect-screen] textarea"), "the connect screen");
    const setText = Object.getOwnPropertyDescriptor(g.HTMLTextAreaElement.prototype, "value").set;
    setText.call(uriBox, uri);
    uriBox.dispatchEvent(new g.Event("input", { bubbles: true }));
    const connect = [...doc.querySelectorAll("[data-testid=connect-screen] button")].find(
      (b) => b.textContent.trim() === "Connect",
    );
    connect.click();
    (await until(() => doc.querySelector(`[data-testid="db-${db}"] .nav-db-row`), "the database")).click();
    (await until(() => doc.querySelector(`[data-testid="coll-${db}.big"]`), "the collection")).click();
    await until(() => view() && choice("List view"), "the documents view");
    const size = view().querySelector("select");
    const setChoice = Object.getOwnPropertyDescriptor(g.HTMLSelectElement.prototype, "value").set;
    setChoice.call(size, "1000");
    size.dispatchEvent(new g.Event("change", { bubbles: true }));
    await until(
      () => /^1–1000/.test(view().querySelector("[data-testid=docs-range]")?.textContent ?? ""),
      "1,000 documents",
    );
  }

  /** Drops the benchmark's database, through a connection of its own. */
  async function teardown(uri, db) {
    const { connId } = await call("connect", { uri, name: "seed" });
    try {
      await call("drop_database", { connId, db });
    } finally {
      await call("disconnect", { connId });
    }
    return true;
  }

  /**
   * From the click on a view's choice to the first frame painted with it, in
   * ms (`ms`), and the frames on the way (`frames`): each one's time since
   * the frame before it (the click for the first) and how many of the view's
   * items (cards, lines, rows) stood in the page when it began.
   */
  async function paint(key) {
    const { name, ready } = VIEWS[key];
    const started = g.performance.now();
    const frames = [];
    let last = started;
    const next = async (what) => {
      const time = await frame(what);
      frames.push({ gapMs: Math.round(time - last), items: view().querySelectorAll(ready).length });
      last = time;
    };
    choice(name).click();
    while (view().querySelector(ready) === null) {
      await next(`${name} was drawn`);
      if (g.performance.now() - started > 30000) throw new Error(`${name} showed nothing in 30 s`);
    }
    // The frame after the one that drew it: by then it has been painted.
    await next(`${name} was painted`);
    await next(`${name} was painted`);
    return { ms: g.performance.now() - started, frames };
  }

  /** Shows a view whole and still, ready to scroll from its top. */
  async function show(key) {
    await paint(key);
    // The JSON view adds the rest of the page after its first screen.
    await until(
      () => view().querySelector("[data-testid=doc-json][data-active=true]:not([data-complete=true])") === null,
      "the JSON view's whole text",
    );
    await sleep(500);
    const target = targetOf(view());
    return target.rect;
  }

  // A view's scrolling box: the plain list while it stands over the view,
  // the code editor's own scrolled area, or the element that scrolls
  // natively. `position` reads where it stands.
  function targetOf(root) {
    const plain = plainView();
    if (plain !== null) return nativeTarget(plain);
    const editor = root.querySelector("[data-testid=doc-json][data-active=true] .monaco-scrollable-element");
    if (editor !== null) {
      const lines = editor.querySelector(".lines-content");
      return {
        editor,
        position: () => -parseFloat(lines.style.top || "0"),
        rect: rectOf(editor),
      };
    }
    const scroller = [root, ...root.querySelectorAll("*")].find((el) => {
      const style = g.getComputedStyle(el);
      return /(auto|scroll)/.test(style.overflowY) && el.scrollHeight > el.clientHeight + 10;
    });
    if (scroller === undefined) throw new Error("no scrolling box in the view");
    return nativeTarget(scroller);
  }
  function nativeTarget(scroller) {
    scroller.scrollTop = 0;
    return {
      scroller,
      position: () => scroller.scrollTop,
      rect: rectOf(scroller),
    };
  }
  function rectOf(el) {
    const box = el.getBoundingClientRect();
    return { x: box.left, y: box.top, width: box.width, height: box.height };
  }

  /**
   * Frame times while the view scrolls, from `start` to `stop`: the frame
   * rate, the rate of frames that showed a new position, the longest gap
   * and the distance scrolled.
   */
  function recorder(target) {
    const times = [];
    let moved = 0;
    let last = target.position();
    const first = last;
    let wheels = 0;
    const onWheel = () => (wheels += 1);
    g.addEventListener("wheel", onWheel, { capture: true, passive: true });
    let running = true;
    let failure = null;
    const tick = (time) => {
      if (!running) return;
      times.push(time);
      const now = target.position();
      if (now !== last) moved += 1;
      last = now;
      g.requestAnimationFrame(tick);
    };
    g.requestAnimationFrame(tick);
    // The frames must keep coming: a recorder that saw none for the bound fails.
    const watch = g.setInterval(() => {
      const latest = times.length > 0 ? times.at(-1) : null;
      if (running && latest !== null && g.performance.now() - latest > frameLimitMs)
        failure = `no animation frame came in ${frameLimitMs} ms while the view scrolled`;
    }, 500);
    return {
      stop() {
        running = false;
        g.clearInterval(watch);
        g.removeEventListener("wheel", onWheel, { capture: true });
        if (failure !== null) throw new Error(failure);
        if (times.length < 3) throw new Error(`only ${times.length} animation frames while the view scrolled`);
        const span = times.at(-1) - times[0];
        let longest = 0;
        for (let i = 1; i < times.length; i += 1) longest = Math.max(longest, times[i] - times[i - 1]);
        const rate = (n) => Math.round(((n * 1000) / span) * 10) / 10;
        return {
          fps: rate(times.length - 1),
          movingFps: rate(moved),
          longestGapMs: Math.round(longest),
          scrolledPx: Math.round(last - first),
          wheelEvents: wheels,
          ms: Math.round(span),
        };
      },
    };
  }

  // The script's own scrolling: one 120 px step per frame by scrollTop, or,
  // in the code editor, which has no scrollTop of its own, a WheelEvent
  // dispatched from the script.
  function stepOf(target) {
    if (target.editor !== undefined) {
      const { x, y, width, height } = target.rect;
      return () => {
        const event = new g.WheelEvent("wheel", {
          deltaY: 120,
          deltaMode: 0,
          bubbles: true,
          cancelable: true,
          clientX: x + width / 2,
          clientY: y + height / 2,
        });
        // The editor reads the older wheelDelta where the engine has it, and
        // a made event leaves it 0 in Chromium: one notch down.
        Object.defineProperty(event, "wheelDeltaY", { value: -120 });
        Object.defineProperty(event, "wheelDelta", { value: -120 });
        target.editor.dispatchEvent(event);
      };
    }
    const el = target.scroller;
    return () => {
      el.scrollTop = el.scrollTop + 120 >= el.scrollHeight - el.clientHeight ? 0 : el.scrollTop + 120;
    };
  }

  async function scrollByScript(key, steps) {
    const target = targetOf(view());
    await sleep(300);
    const step = stepOf(target);
    const record = recorder(target);
    for (let i = 0; i < steps; i += 1) {
      await frame(`the ${key} view scrolled by script`);
      step();
    }
    await frame(`the ${key} view scrolled by script`);
    const figures = record.stop();
    delete figures.wheelEvents;
    return figures;
  }

  let running = null;
  /** Starts recording frames for scrolling driven from outside (real wheel input); answers where to point. */
  async function recordStart() {
    const target = targetOf(view());
    await sleep(300);
    running = recorder(target);
    const { x, y, width, height } = target.rect;
    return { x: Math.round(x + width / 2), y: Math.round(y + height / 2) };
  }
  // Where the pointer stands, from the page's own pointer events.
  let pointer = null;
  const onMove = (e) => (pointer = { x: e.clientX, y: e.clientY });
  function pointerAt() {
    pointer = null;
    g.addEventListener("mousemove", onMove, { capture: true, passive: true });
    return true;
  }
  async function pointerCame(want) {
    const ok = () => pointer !== null && Math.abs(pointer.x - want.x) <= 2 && Math.abs(pointer.y - want.y) <= 2;
    try {
      await until(ok, "the pointer", 5000);
    } catch {
      throw new Error(
        `the pointer did not come to the view: wanted ${JSON.stringify(want)}, the page saw ${JSON.stringify(pointer)}`,
      );
    } finally {
      g.removeEventListener("mousemove", onMove, { capture: true });
    }
    return true;
  }
  function recordStop() {
    const record = running;
    running = null;
    if (record === null) throw new Error("no recording was started");
    return record.stop();
  }

  /** A plain list of the same documents' one-line texts over the view: the engine's own scrolling, nothing of ours. */
  function plainStart() {
    const box = view().getBoundingClientRect();
    const plain = doc.createElement("div");
    plain.id = "bench-plain";
    plain.style.cssText =
      "position:fixed;overflow:auto;background:#0e1318;color:#ddd;font:12px monospace;z-index:1000;" +
      `left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px`;
    for (let i = 0; i < 1000; i += 1) {
      const row = doc.createElement("div");
      row.textContent = `{ n: ${i}, ${fieldsOf(i)} }`;
      row.style.cssText =
        "white-space:nowrap;overflow:hidden;text-overflow:ellipsis;padding:6px 12px;border-bottom:1px solid #223";
      plain.append(row);
    }
    doc.body.append(plain);
  }
  const plainView = () => doc.getElementById("bench-plain");
  function plainEnd() {
    plainView()?.remove();
  }

  g.__docsBench = {
    frame,
    setup,
    teardown,
    paint,
    show,
    scrollByScript,
    recordStart,
    recordStop,
    pointerAt,
    pointerCame,
    plainStart,
    plainEnd,
  };
  return true;
}
