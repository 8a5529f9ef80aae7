// A user's walk through every view of the interface, once, in the desktop
// window (WebKitGTK through WebKitWebDriver) or, for comparison, in Chromium
// over the loopback host. scripts/run-e2e-window starts it with the program
// installed from its package, a throw-away data folder and keyring, and the
// test server; the page's language follows the machine's locale.
//
// Every view keeps a screenshot in MOSSGATE_WALK_OUT; the walk fails on an
// uncaught page error or unhandled rejection, on a blank chart and on text
// cut by its box.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";

import { By, Key, Session } from "./driver.mjs";
import { startProvider, startStandin } from "./peers.mjs";
import { replyWordsInPage } from "./reply-words.mjs";
import { loadTexts } from "./texts.mjs";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the walk through scripts/run-e2e-window`);
  return value;
};

const run = promisify(execFile);
const engine = process.env.MOSSGATE_WALK_ENGINE ?? "webkit";
const testUri = env("MOSSGATE_TEST_URI");
const DB = `walk_${Date.now().toString(36)}`;
const BIG_DB = `${DB}_big`;

let s;
let texts;
let lang = "en";
let errors = [];
const peers = [];

/** A text of the interface in the page's language. */
const T = (dictionary, key, params = {}) => {
  const text = texts[lang]?.[dictionary]?.[key] ?? texts.en[dictionary]?.[key];
  if (text === undefined) throw new Error(`no text ${dictionary}/${key}`);
  return text.replace(/\{(\w+)\}/g, (_, name) => String(params[name] ?? `{${name}}`));
};

/** A text with a count: "one|many" dictionaries hold both forms. */
const TN = (dictionary, key, n, params = {}) => {
  const forms = T(dictionary, key, { n, count: n, ...params }).split("|");
  return n === 1 ? forms[0] : forms.at(-1);
};

// The desktop window cannot show GTK's file choosers to a WebDriver: in its
// automation mode it takes the path from the file that
// MOSSGATE_TEST_DIALOG_ANSWER_FILE names, which the walk writes before each
// chooser (the loopback host reads the same file).
const answerDialog = (answer) => writeFile(env("MOSSGATE_TEST_DIALOG_ANSWER_FILE"), JSON.stringify(answer));
let files = "";

const literal = (text) => (text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`);
/** A button (or a role=tab, menu item, option) whose text, title or label is `name`. */
const control = (name, scope = "") =>
  By.xpath(
    `${scope}//*[self::button or @role='tab' or @role='menuitem' or @role='option' or @role='radio']` +
      `[normalize-space(.)=${literal(name)} or @title=${literal(name)} or @aria-label=${literal(name)}]`,
  );
/** A tab of the shown pane whose text begins with `name` (a count may follow). */
const tab = (name) =>
  By.xpath(
    `//*[contains(@class,'tab-pane') and not(@hidden)]//*[@role='tab'][starts-with(normalize-space(.), ${literal(name)})]`,
  );
const PANE = ".tab-pane:not([hidden])";
const PANE_XPATH = "//*[contains(@class,'tab-pane') and not(@hidden)]";
const inPane = (css) => `${PANE} ${css}`;
const NAV = "[data-testid=navigator]";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** How many windows are shown on the display (menus are windows of their own). */
async function shownWindows() {
  const { stdout } = await run("xwininfo", ["-root", "-children"]);
  let shown = 0;
  for (const [, id] of stdout.matchAll(/^\s+(0x[0-9a-f]+)/gm)) {
    const info = await run("xwininfo", ["-id", id]).catch(() => ({ stdout: "" }));
    if (/Map State: IsViewable/.test(info.stdout)) shown++;
  }
  return shown;
}

/** A right click of the display's own pointer at the centre of the element. */
async function displayRightClick(css) {
  const el = await s.find(css);
  const [x, y] = await s.driver.executeScript(
    "const r = arguments[0].getBoundingClientRect(); return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];",
    el,
  );
  await run("xdotool", ["mousemove", String(x), String(y), "click", "3"]);
}

/** Seeds the walk's data through the page's own bridge. */
async function call(cmd, args) {
  const reply = await s.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [cmd, args] = [arguments[0], arguments[1]];
     const send = window.__mossgateBridge
       ? window.__mossgateBridge.call(cmd, args).then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: String(e && e.message || e) }))
       : window.webkit.messageHandlers.mossgate.postMessage({ cmd, args }).then((text) => JSON.parse(text));
     send.then(done, (e) => done({ ok: false, error: String(e) }));`,
    cmd,
    args,
  );
  assert.equal(reply.ok, true, `${cmd}: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

async function seed() {
  const { connId } = await call("connect", { uri: testUri, name: "seed" });
  const orders = Array.from(
    { length: 30 },
    (_, i) => `{ n: ${i}, qty: ${i % 7}, item: "item ${i}", city: "${i % 2 ? "Rome" : "Lisboa"}" }`,
  );
  await call("insert_documents", { connId, db: DB, coll: "orders", documents: `[${orders.join(",")}]` });
  // A database whose dump lasts long enough to press its Cancel while it runs.
  const pad = "p".repeat(300);
  for (let start = 0; start < 100_000; start += 5_000) {
    const docs = Array.from({ length: 5_000 }, (_, i) => `{ n: ${start + i}, pad: "${pad}" }`);
    await call("insert_documents", { connId, db: BIG_DB, coll: "events", documents: `[${docs.join(",")}]` });
  }
  await call("disconnect", { connId });
  // The shell tab runs the mongosh that scripts/install-mongosh put in place.
  await call("shell_find_mongosh", { customPath: env("MOSSGATE_MONGOSH") });
}

/** The documents of the walk's orders that match `filter`, through the bridge. */
async function findDocs(filter) {
  const [first] = await call("list_active_connections", {});
  const answer = await call("find_documents", {
    connId: first.connId,
    db: DB,
    coll: "orders",
    query: { filter, limit: 100 },
  });
  return answer.docs;
}

async function connect(uri) {
  await s.fill("[data-testid=connect-screen] textarea", uri);
  await s.click(control(T("connectMessages", "connect.connect")));
  await s.find(`${NAV} .nav-conn-row`);
}

/** Opens a view from the hover buttons of the first connection row. */
async function connectionButton(title) {
  const button = control(title, `//*[@data-testid='navigator']`);
  await s.waitFor(
    async () => {
      // The buttons show while the pointer is over the row: from elsewhere onto its head.
      await s.hover(`${NAV} input`);
      await s.hover(`${NAV} .nav-conn-head`);
      await s.click(button, { timeout: 1_500 });
      return true;
    },
    15_000,
    `the connection's button ${title}`,
  );
}

/** Types into the code editor in `box` (the editor closes brackets as it goes). */
async function typeInEditor(box, text) {
  await s.find(`${box}[data-ready=true] .monaco-editor`);
  await s.click(`${box} .monaco-editor`);
  await s.control("a");
  await s.keys(Key.DELETE);
  // One key at a time with a pause, as a person types: the editor's suggestions come and go.
  for (const ch of text) {
    await s.keys(ch);
    await sleep(30);
  }
  await s.keys(Key.ESCAPE);
  await editorShows(box, text);
}

/** Waits until the code editor in `box` shows `text` (white space aside). */
async function editorShows(box, text) {
  const bare = (t) => t.replace(/[\s\u00a0]+/g, "");
  let seen = "";
  await s.waitFor(
    async () => {
      seen = await s.driver.executeScript(
        "return [...document.querySelectorAll(arguments[0])].filter((e) => e.getClientRects().length > 0).map((e) => e.textContent).join(' | ')",
        `${box} .view-lines`,
      );
      return bare(seen).includes(bare(text));
    },
    5_000,
    `the editor to show ${text} (shows ${JSON.stringify(seen)})`,
  );
}

/** Resizes the window (a WebDriver window rect) and waits until the page has the new width. */
async function resize(width, height) {
  await s.driver.manage().window().setRect({ width, height });
  await s.waitFor(
    async () => Math.abs((await s.driver.executeScript("return window.innerWidth")) - width) <= 2,
    10_000,
    `the window to be ${width} wide`,
  );
  await sleep(300);
}

/** Runs `body` with the window at 960x600, and puts it back at 1440x900 whatever happens. */
async function at960(body) {
  await resize(960, 600);
  try {
    await body();
  } finally {
    await resize(1440, 900);
  }
}

/** The texts of the shown pane's elements matching `css` that their box cuts. */
const cutTexts = (css) =>
  s.driver.executeScript(
    `return [...document.querySelectorAll(arguments[0])]
      .filter((el) => el.getClientRects().length > 0 && el.scrollWidth > el.clientWidth + 1)
      .map((el) => el.textContent);`,
    inPane(css),
  );

/** Presses Tab until the element `css` names has the focus (at most 60 times). */
async function tabTo(css) {
  const focused = () =>
    s.driver.executeScript("return document.activeElement === document.querySelector(arguments[0])", css);
  for (let i = 0; i < 60 && !(await focused()); i++) await s.keys(Key.TAB);
  assert.ok(await focused(), `Tab reaches ${css}`);
}

/** Whether the element `css` names is the focused one. */
const hasFocus = (css) =>
  s.driver.executeScript("return document.activeElement === document.querySelector(arguments[0])", css);

/** Waits until a toast reads `text` (a part of it). */
async function toastSays(text, timeout = 10_000) {
  await s.waitFor(
    async () =>
      (await s.driver.executeScript(
        "return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes(arguments[0]))",
        text,
      )) === true,
    timeout,
    `a toast reading ${JSON.stringify(text)}`,
  );
}

// The walk's steps build on each other: after a failed one the rest are skipped.
let failed = false;
function step(name, body) {
  test(name, async (t) => {
    if (failed) return t.skip("an earlier step failed");
    try {
      await body(t);
    } catch (failure) {
      failed = true;
      await s?.check(`failed-${name.replace(/\W+/g, "-")}`).catch(() => {});
      // A page that no longer runs scripts has lost its web process (a crash of the
      // engine or of the display's GL shows in the kernel log): say so beside the failure.
      const answers = await Promise.race([s?.driver.executeScript("return 1").catch(() => 0), sleep(5_000)]);
      if (s && answers !== 1) {
        failure.message += `\nthe page no longer runs scripts; the driver's log ends:\n${s.server.log().slice(-2_000)}`;
      }
      throw failure;
    }
  });
}

before(async () => {
  texts = await loadTexts();
  files = await mkdtemp(join(tmpdir(), "mossgate-walk-files-"));
  s = await Session.open({
    engine,
    binary: process.env.MOSSGATE_WALK_BINARY ?? "/usr/bin/mossgate",
    pageUrl: process.env.MOSSGATE_E2E_URL,
    out: env("MOSSGATE_WALK_OUT"),
  });
  const tag = await s.driver.executeScript("return document.documentElement.lang");
  lang = tag.split("-")[0];
  await seed();
});

after(async () => {
  for (const peer of peers) await peer.close();
  if (s) {
    s.saveTimings();
    await s.close();
  }
  if (files) await rm(files, { recursive: true, force: true });
  // A driver connection left half-open must not keep the walk from ending.
  setTimeout(() => process.exit(), 2_000).unref();
});

step("connect and the navigator", async () => {
  // The window speaks the language of the machine's locale, generated there or not.
  if (engine === "webkit") {
    const wanted = /^(pt|es|zh)/.exec(process.env.LANG ?? "")?.[1] ?? "en";
    assert.equal(lang, wanted, `LANG=${process.env.LANG}`);
  }
  await s.check("connect");
  await connect(testUri);
  await s.click(`${NAV} [data-testid=db-${DB}] .nav-db-row`);
  await s.find(`${NAV} [data-testid='coll-${DB}.orders']`);
  await s.check("navigator");
});

step("the navigator's context menu, opened and closed from the keyboard", async () => {
  const row = `${NAV} [data-testid='coll-${DB}.orders']`;
  await s.driver.executeScript("document.querySelector(arguments[0]).focus()", row);
  await s.driver.actions({ async: true }).keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
  await s.find("[role=menu] [role=menuitem]");
  await s.check("navigator-menu");
  await s.keys(Key.ESCAPE);
  await s.waitFor(async () => (await s.count("[role=menu]")) === 0, 5_000, "the menu to close");
  await s.waitFor(() => hasFocus(row), 2_000, "Escape to give the focus back to the collection's row");
  // The database's row, with the context-menu key.
  const dbRow = `${NAV} [data-testid=db-${DB}] .nav-db-row`;
  await s.driver.executeScript("document.querySelector(arguments[0]).focus()", dbRow);
  await s.driver.actions({ async: true }).keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
  await s.find("[role=menu] [role=menuitem]");
  await s.keys(Key.ESCAPE);
  await s.waitFor(async () => (await s.count("[role=menu]")) === 0, 5_000, "the menu to close");
  await s.waitFor(() => hasFocus(dbRow), 2_000, "Escape to give the focus back to the database's row");
});

step("documents with a typed filter, and an edited document", async () => {
  await s.watch("documents");
  await s.click(`${NAV} [data-testid='coll-${DB}.orders']`);
  await s.drawn("documents", "documents");
  await s.waitText(inPane("[data-testid=docs-range]"), /30/);
  await typeInEditor(inPane("[data-testid=filter-editor]"), "{qty: {$gte: 5}}");
  await s.keys(Key.ENTER);
  await s.waitText(inPane("[data-testid=docs-range]"), /1–8 \D+ 8/);
  await s.check("documents-filtered");

  // Edit the first document: a field added in the document editor.
  await s.hover(inPane("[data-testid=doc-card]"));
  const firstCard = "(//*[contains(@class,'tab-pane') and not(@hidden)]//*[@data-testid='doc-card'])[1]";
  await s.click(control(T("commonMessages", "common.edit"), firstCard));
  const editor = "[data-testid=document-editor] [data-testid=document-text]";
  // The keys follow the click at once: the editor has the focus from the start.
  await s.control(Key.END);
  // The cursor stands after the closing brace; step inside it and add a field.
  await s.keys(Key.ARROW_LEFT);
  for (const ch of ", walked: true") {
    await s.keys(ch);
    await sleep(30);
  }
  await editorShows(editor, "walked: true");
  await s.check("document-editor");
  await s.click(control(T("docsMessages", "docs.editor.update"), "//*[@data-testid='document-editor']"));
  await s.waitFor(async () => (await s.count("[data-testid=document-editor]")) === 0, 10_000, "the editor to close");
  const [doc] = await findDocs("{walked: true}");
  assert.equal(doc?.walked, true);
});

step("a whole document typed into the insert template is inserted as it is", async () => {
  await s.click(control(T("docsMessages", "docs.addData"), PANE_XPATH));
  await s.click(control(T("docsMessages", "docs.insertDocument")));
  const editor = "[data-testid=document-editor] [data-testid=document-text]";
  await s.find(`${editor}[data-ready=true]`);
  // The editor takes the keys at once, on the template's blank line; it closes brackets as it goes.
  for (const ch of '{walked: "whole"}') {
    await s.keys(ch);
    await sleep(30);
  }
  await editorShows(editor, 'walked: "whole"');
  await s.control(Key.ENTER);
  await s.waitFor(async () => (await s.count("[data-testid=document-editor]")) === 0, 10_000, "the editor to close");
  await toastSays(TN("docsMessages", "docs.editor.inserted", 1));
  assert.equal((await findDocs('{walked: "whole"}')).length, 1);
  // The later steps count the walk's 30 orders.
  const [first] = await call("list_active_connections", {});
  await call("delete_many", { connId: first.connId, db: DB, coll: "orders", filter: '{walked: "whole"}' });
});

step("Ctrl+Enter pressed right after the last key runs the bulk update", async () => {
  // The documents view still applies {qty: {$gte: 5}}: 8 of the orders.
  await s.click(control(T("docsMessages", "docs.update"), PANE_XPATH));
  const dialog = "[data-testid=bulk-update]";
  const box = `${dialog} [data-testid=bulk-update-text]`;
  await s.find(`${box}[data-ready=true] .monaco-editor`);
  await s.click(`${box} .monaco-editor`);
  await s.control("a");
  await s.keys(Key.DELETE);
  // Typed as a person types, the editor closing the brackets; the run follows the last key at once,
  // before the count or any reading of the text could have answered.
  for (const ch of "{ $inc: { n: 0 ") {
    await s.keys(ch);
    await sleep(60);
  }
  await s.control(Key.ENTER);
  await s.waitFor(async () => (await s.count(dialog)) === 0, 10_000, "the update to run and the dialog to close");
  // The 8 orders matched (how many a server counts as modified by adding 0 is its own).
  await toastSays(T("docsMessages", "docs.bulkUpdate.done", { matched: "8" }).split("{modified}")[0]);
});

step("the table view: every cell within its row at 960x600, a row's buttons by keyboard", async () => {
  const pane = `//*[contains(@class,'tab-pane') and not(@hidden)]`;
  await s.click(control(T("docsMessages", "docs.view.table"), pane));
  await s.find(inPane("[data-testid=doc-table] .doc-table-row"));
  await at960(async () => {
    const outside = await s.driver.executeScript(
      `return [...document.querySelectorAll(arguments[0])].flatMap((row) => {
         const r = row.getBoundingClientRect();
         return [...row.querySelectorAll(".doc-table-cell")]
           .map((cell) => cell.getBoundingClientRect())
           .filter((c) => c.top < r.top - 0.5 || c.bottom > r.bottom + 0.5)
           .map((c) => [r.top, r.bottom, c.top, c.bottom]);
       });`,
      inPane("[data-testid=doc-table] .doc-table-row"),
    );
    assert.deepEqual(outside, [], "every cell lies within its row's height");
    await s.check("documents-table-960");
    // By keyboard: a row's number takes the focus and brings the row's buttons
    // after it in the tab order; they go when the focus leaves the row.
    const rowButtons = `const row = document.querySelector(arguments[0]);
      const focused = document.activeElement;
      return [focused.getAttribute("aria-label") ?? focused.getAttribute("role"),
              focused.closest(".doc-table-row")?.dataset.index ?? null,
              row.querySelectorAll("button").length];`;
    const first = inPane("[data-testid=doc-table] .doc-table-row[data-index='0']");
    await s.driver.executeScript(
      `document.querySelector(arguments[0]).querySelector("[role=rowheader]").focus();`,
      first,
    );
    await s.keys(Key.TAB);
    assert.deepEqual(await s.driver.executeScript(rowButtons, first), [T("commonMessages", "common.edit"), "0", 3]);
    await s.keys(Key.TAB, Key.TAB, Key.TAB);
    assert.deepEqual(await s.driver.executeScript(rowButtons, first), ["rowheader", "1", 0]);
    // The second row's number with its focus ring, its buttons over it.
    await s.check("documents-table-keyboard-960");
  });
  await s.click(control(T("docsMessages", "docs.view.list"), pane));
  await s.find(inPane("[data-testid=doc-card]"));
});

step("an aggregation with a stage preview", async () => {
  await s.click(
    control(T("docsMessages", "coll.tab.aggregations"), `//*[contains(@class,'tab-pane') and not(@hidden)]`),
  );
  const view = inPane("[data-testid=aggregation-view]");
  await typeInEditor(`${view} [data-testid=stage-editor-1]`, "{qty: {$gte: 1}}");
  await s.waitText(`${view} [data-testid=stage-card] [data-testid=preview-count]`, /\d/, 15_000);
  await s.check("aggregation");
});

step("the aggregation toolbar and a stage card in a 960x600 window", async () => {
  const view = inPane("[data-testid=aggregation-view]");
  assert.deepEqual(await cutTexts("[data-testid=aggregation-view] .agg-toolbar :is(span, label, button)"), []);
  await at960(async () => {
    assert.deepEqual(await cutTexts("[data-testid=aggregation-view] .agg-toolbar :is(span, label, button)"), []);
    const seen = await s.driver.executeScript(
      `const head = document.querySelector(arguments[0]).getBoundingClientRect();
       const toolbar = [...document.querySelectorAll(arguments[1])].map((el) => el.getBoundingClientRect());
       return { head: head.bottom <= window.innerHeight && head.top >= 0, toolbar: toolbar.every((r) => r.right <= window.innerWidth + 1) };`,
      `${view} [data-testid=stage-card] .agg-card-head`,
      `${view} .agg-toolbar :is(button, select, label)`,
    );
    assert.deepEqual(seen, { head: true, toolbar: true }, "the toolbar and the first stage card's header are in sight");
    await s.check("aggregation-960");
  });
});

step("schema and indexes", async () => {
  const pane = `//*[contains(@class,'tab-pane') and not(@hidden)]`;
  await s.click(control(T("docsMessages", "coll.tab.schema"), pane));
  await s.watch("schema");
  await s.click(control(T("schemaMessages", "schema.analyze"), pane));
  await s.drawn("schema", "schema");
  await s.check("schema");
  await s.watch("indexes");
  await s.click(control(T("docsMessages", "coll.tab.indexes"), pane));
  await s.drawn("indexes", "indexes");
  await s.check("indexes");
});

step("Enter creates an index, and the same index asked for again is said to exist", async () => {
  for (const key of ["idx.created", "idx.exists"]) {
    await s.click(control(T("indexMessages", "idx.create"), PANE_XPATH));
    await s.find("[data-testid=create-index] input.idx-field");
    await s.waitFor(
      () => hasFocus("[data-testid=create-index] input.idx-field"),
      5_000,
      "the first field to take the keys",
    );
    await s.keys("qty");
    await s.keys(Key.ENTER);
    await s.waitFor(async () => (await s.count("[data-testid=create-index]")) === 0, 10_000, "the dialog to close");
    await toastSays(T("indexMessages", key, { name: "qty_1" }));
  }
  await s.check("index-exists");
});

/** Documents in `coll` of `db` on the test server, counted through the bridge. */
async function countDocs(db, coll) {
  const [first] = await call("list_active_connections", {});
  const answer = await call("count_documents", { connId: first.connId, db, coll });
  return answer.count;
}

/** Clicks the tools view's side entry for a pane ("tools.restore", ...). */
async function toolsNav(key) {
  const title = literal(T("toolsMessages", key));
  await s.click(
    By.xpath(`${PANE_XPATH}//button[contains(@class,'tools-nav-item')][.//*[normalize-space(.)=${title}]]`),
  );
}

/** Shows a pane of the connection's tools view ("tools.dump", "tools.import", ...) for the walk's database. */
async function toolsPane(key, db = DB) {
  if ((await s.count(inPane("[data-testid=tools-view]"))) === 0) {
    await connectionButton(T("navigatorMessages", "sidebar.tools"));
    await s.find(inPane("[data-testid=tools-view]"));
  }
  await toolsNav(key);
  // The page's drop-downs are GTK's own lists in WebKit: the choice is made as the page's change event.
  // The list of databases loads after the pane shows, and a name it does not offer yet does not
  // stick: the choice is made again until the drop-down holds it.
  const select = inPane(
    `[data-testid=${key.replace(".", "-")}] select[aria-label=${JSON.stringify(T("toolsMessages", "tools.database"))}]`,
  );
  await s.find(select);
  await s.waitFor(
    () =>
      s.driver.executeScript(
        `const select = document.querySelector(arguments[0]);
         if (!select) return false;
         if (select.value !== arguments[1] && [...select.options].some((o) => o.value === arguments[1])) {
           Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, arguments[1]);
           select.dispatchEvent(new Event("change", { bubbles: true }));
         }
         return select.value === arguments[1];`,
        select,
        db,
      ),
    20_000,
    `the database ${db} to be chosen`,
  );
}

/**
 * Notes, at every frame from now on, where the import dialog's button named
 * `label` stands once the dialog shows its preview; window.__importButton
 * keeps each place it has stood.
 */
async function watchImportButton(label) {
  await s.driver.executeScript(
    `const seen = (window.__importButton = []);
     const started = performance.now();
     const frame = () => {
       const dialog = document.querySelector("[data-testid=import-dialog]");
       const button = dialog && [...dialog.querySelectorAll(".modal-footer button")].find((b) => b.textContent.trim() === arguments[0]);
       if (button && dialog.querySelector("[data-testid=import-preview]")) {
         const r = button.getBoundingClientRect();
         const at = Math.round(r.left) + "," + Math.round(r.top);
         if (seen.at(-1) !== at) seen.push(at);
       }
       if (performance.now() - started < 60000 && !(dialog && dialog.querySelector("[data-testid=import-result]"))) requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);`,
    label,
  );
}

step("an export of a filtered collection to JSON Lines, and its import into a new collection", async () => {
  await s.click(control(T("docsMessages", "coll.tab.documents"), PANE_XPATH));
  await typeInEditor(inPane("[data-testid=filter-editor]"), "{qty: {$gte: 5}}");
  await s.keys(Key.ENTER);
  await s.waitText(inPane("[data-testid=docs-range]"), /1–8 \D+ 8/);
  const exported = join(files, "orders.jsonl");
  await answerDialog(exported);
  await s.click(control(T("docsMessages", "docs.export"), PANE_XPATH));
  const exportDialog = "//*[@data-testid='export-dialog']";
  await s.click(control("JSON Lines", exportDialog));
  await s.check("export");
  await s.click(control(T("importExportMessages", "ie.export.run"), exportDialog));
  await s.waitFor(async () => (await s.count("[data-testid=export-dialog]")) === 0, 20_000, "the export to finish");
  const lines = (await readFile(exported, "utf8")).split("\n").filter((line) => line !== "");
  assert.equal(lines.length, 8);
  for (const line of lines) assert.ok(JSON.parse(line).qty >= 5, line);

  await toolsPane("tools.import");
  const importPane = inPane("[data-testid=tools-import]");
  await s.fill(`${importPane} input.field`, "orders_imported");
  await answerDialog(exported);
  await s.click(control(T("toolsMessages", "tools.import.open"), `${PANE_XPATH}//*[@data-testid='tools-import']`));
  const importDialog = "//*[@data-testid='import-dialog']";
  const runLabel = T("importExportMessages", "ie.import.run");
  await watchImportButton(runLabel);
  await s.click(control(T("importExportMessages", "ie.import.pick"), importDialog));
  // The preview has settled: it is drawn and no longer loading, and the button takes a click.
  await s.find("[data-testid=import-dialog] [data-testid=import-preview][aria-busy=false] .ie-json", {
    timeout: 15_000,
  });
  const runButton = control(runLabel, importDialog);
  await s.waitFor(async () => (await s.find(runButton)).isEnabled(), 10_000, "the import button to be enabled");
  // The dialog keeps its size as the preview arrives, so a click aimed at the button meanwhile lands on it.
  const positions = await s.driver.executeScript("return window.__importButton");
  assert.equal(positions.length, 1, `the import button moved while the preview loaded: ${positions.join(" → ")}`);
  await s.check("import");
  const importing = async () =>
    (await s.count("[data-testid=import-dialog] [data-testid=import-result]")) > 0 ||
    (await s.count("[data-testid=import-dialog] .job-progress")) > 0;
  await s.clickTaken(runButton, importing, "the import to start");
  await s.find("[data-testid=import-dialog] [data-testid=import-result]", { timeout: 30_000 });
  await s.check("import-done");
  assert.equal(await countDocs(DB, "orders_imported"), 8);
  await s.click(control(T("commonMessages", "common.close"), importDialog));
  await s.waitFor(async () => (await s.count("[data-testid=import-dialog]")) === 0, 5_000, "the import to close");
});

step("a dump of a database, and its restore under another name", async () => {
  const folder = join(files, "dump");
  await mkdir(folder);
  await toolsPane("tools.dump");
  const dumpPane = `${PANE_XPATH}//*[@data-testid='tools-dump']`;
  await answerDialog(folder);
  await s.click(control(T("toolsMessages", "tools.pickFolder"), dumpPane));
  const outDir = async () =>
    s.driver.executeScript(
      "return document.querySelector(arguments[0])?.value",
      inPane("[data-testid=tools-dump] input.tools-path"),
    );
  await s.waitFor(async () => (await outDir()) === folder, 5_000, "the output folder");
  await s.click(control(T("toolsMessages", "tools.dump.run"), dumpPane));
  const dumped = async () => s.count(inPane("[data-testid=dump-result] tbody tr"));
  await s.waitFor(async () => (await dumped()) === 2, 60_000, "the dump of two collections");
  await s.check("dump");
  const written = await readdir(join(folder, DB));
  for (const coll of ["orders", "orders_imported"]) {
    assert.ok(
      written.some((name) => name.startsWith(`${coll}.bson`)),
      `${coll}.bson in ${written}`,
    );
    assert.ok(written.includes(`${coll}.metadata.json`), `${coll}.metadata.json in ${written}`);
  }

  const COPY = `${DB}_restored`;
  await toolsNav("tools.restore");
  const restorePane = `${PANE_XPATH}//*[@data-testid='tools-restore']`;
  await answerDialog(folder);
  await s.click(control(T("toolsMessages", "tools.pickFolder"), restorePane));
  await s.waitFor(
    async () => (await s.count(inPane("[data-testid=restore-entries] tbody input[type=checkbox]"))) === 2,
    15_000,
    "the dump's two collections",
  );
  const target = JSON.stringify(T("toolsMessages", "tools.restore.targetDb"));
  await s.fill(inPane(`[data-testid=tools-restore] input[aria-label=${target}]`), COPY);
  await s.click(control(T("toolsMessages", "tools.restore.applyAll"), restorePane));
  await s.check("restore");
  await s.click(control(TN("toolsMessages", "tools.restore.run", 2), restorePane));
  await s.find(inPane("[data-testid=restore-result]"), { timeout: 60_000 });
  await s.check("restore-done");
  assert.equal(await countDocs(COPY, "orders"), 30);
  assert.equal(await countDocs(COPY, "orders_imported"), 8);
});

step("a Cancel pressed as a dump ends starts no second dump", async () => {
  const folder = join(files, "late-cancel");
  await mkdir(folder);
  await toolsPane("tools.dump", BIG_DB);
  const dumpPane = `${PANE_XPATH}//*[@data-testid='tools-dump']`;
  await answerDialog(folder);
  await s.click(control(T("toolsMessages", "tools.pickFolder"), dumpPane));
  await s.click(control(T("toolsMessages", "tools.dump.run"), dumpPane));
  const cancel = await s.find(control(T("toolsMessages", "tools.dump.cancel"), dumpPane));
  await s.waitFor(() => cancel.isEnabled(), 5_000, "the cancel button to take clicks");
  // Pressed on Cancel; released once the dump has ended, where Create dump stands now.
  await s.driver.actions({ async: true }).move({ origin: cancel }).press().perform();
  const finished = () =>
    s.driver.executeScript(
      "return [...document.querySelectorAll('.toast')].filter((t) => t.textContent.includes(arguments[0])).length",
      join(folder, BIG_DB),
    );
  await s.waitFor(async () => (await finished()) >= 1, 60_000, "the dump to finish");
  await s.driver.actions({ async: true }).release().perform();
  await sleep(1_500);
  assert.equal(await finished(), 1, "one dump finished, and no second one started");
  assert.equal(await s.count(inPane("[data-testid=tools-dump] [data-testid=job-progress]")), 0);
  await s.check("dump-late-cancel");
});

step("a double click on Create dump runs one dump, though the dump ends between the two clicks", async () => {
  const folder = join(files, "double-click");
  await mkdir(folder);
  await toolsPane("tools.dump");
  const dumpPane = `${PANE_XPATH}//*[@data-testid='tools-dump']`;
  await answerDialog(folder);
  await s.click(control(T("toolsMessages", "tools.pickFolder"), dumpPane));
  const start = await s.find(control(T("toolsMessages", "tools.dump.run"), dumpPane));
  await s.driver.actions({ async: true }).move({ origin: start }).press().release().perform();
  // The small dump ends at once: the second click lands on the start button that stands there again.
  const cancelShown = () => s.count(inPane("[data-testid=tools-dump] .btn-danger"));
  await s.waitFor(async () => (await cancelShown()) === 0, 5_000, "the dump to end");
  await s.driver.actions({ async: true }).press().release().perform();
  const finished = () =>
    s.driver.executeScript(
      "return [...document.querySelectorAll('.toast')].filter((t) => t.textContent.includes(arguments[0])).length",
      join(folder, DB),
    );
  await sleep(1_500);
  assert.equal(await finished(), 1, "one dump finished, and no second one started");
});

step("the shell with mongosh answering a command", async () => {
  await s.watch("terminal");
  await connectionButton(T("navigatorMessages", "sidebar.shell"));
  await s.find(inPane("[data-testid=shell-view]"));
  await s.drawn("terminal", "shell prompt", 60_000);
  await s.click(inPane("[data-testid=shell-terminal]"));
  await s.keys(`db.getSiblingDB("${DB}").orders.countDocuments()`, Key.ENTER);
  await s.waitFor(
    async () =>
      /(^|\D)30(\D|$)/.test(
        await s.driver.executeScript("return document.querySelector(arguments[0])?.textContent", inPane(".xterm-rows")),
      ),
    30_000,
    "mongosh to answer 30",
  );
  await s.check("shell");
});

step("the performance monitor draws its charts over the monitoring stand-in", async () => {
  const standin = await startStandin("replica", testUri);
  peers.push(standin);
  await connectionButton(T("navigatorMessages", "sidebar.disconnect"));
  await connect(standin.uri);
  await s.watch("charts");
  await connectionButton(T("tabMessages", "tab.performance"));
  await s.find(inPane("[data-testid=perf-view]"));
  await s.drawn("charts", "performance monitor");
  await s.waitText(inPane("[data-testid=perf-samples]"), /\d/);
  await s.check("performance");
  // The window resized with the charts in view: they follow its width without
  // the engine reporting a loop of resize notifications.
  await at960(() => sleep(500));
  assert.deepEqual(
    (await s.pageErrors()).filter((error) => /ResizeObserver/.test(error)),
    [],
  );
});

step("the cluster view", async () => {
  await s.watch("cluster");
  await s.hover(`${NAV} .nav-conn-row`);
  await s.click(`${NAV} .nav-conn-name`);
  await s.find(inPane("[data-testid=cluster-view]"));
  await s.drawn("cluster", "cluster");
  await s.waitFor(
    async () => (await s.count(inPane("[data-testid=cluster-members] tbody tr"))) === 3,
    15_000,
    "three members",
  );
  await s.check("cluster");
});

/** The parts of the members' cards (labels, values and what the values hold) that stick out of their card. */
const outsideTheirCard = () =>
  s.driver.executeScript(
    `const found = [];
     for (const card of document.querySelectorAll(arguments[0])) {
       const box = card.getBoundingClientRect();
       for (const part of card.querySelectorAll("dt, dd, dd *")) {
         const r = part.getBoundingClientRect();
         if (r.width === 0 && r.height === 0) continue;
         const inside = r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
         if (!inside || part.scrollWidth > part.clientWidth + 1) {
           found.push(card.getAttribute("aria-label") + ": " + part.tagName.toLowerCase() + " " + JSON.stringify(part.textContent));
         }
       }
       if (box.right > window.innerWidth + 0.5) found.push(card.getAttribute("aria-label") + ": the card");
     }
     return found;`,
    inPane("[data-testid=member-card]"),
  );

step(
  "the replica members: the table at 1440 px, one card per member at 960 px with every field inside it",
  async () => {
    const table = inPane("[data-testid=cluster-members]");
    await s.waitFor(async () => (await s.count(`${table} tbody tr`)) === 3, 10_000, "the members table");
    const fits = await s.driver.executeScript(
      `const box = document.querySelector(arguments[0]);
     const panel = document.querySelector(arguments[1]).getBoundingClientRect();
     return { sideways: box.scrollWidth - box.clientWidth, beyond: box.getBoundingClientRect().right - panel.right };`,
      inPane(".cluster-scroll"),
      inPane("[data-testid=cluster-repl]"),
    );
    assert.ok(
      fits.sideways <= 1 && fits.beyond <= 0.5,
      `the members table overflows its card: ${JSON.stringify(fits)}`,
    );
    const columns = [
      "member",
      "state",
      "health",
      "uptime",
      "optime",
      "lag",
      "heartbeat",
      "ping",
      "syncSource",
      "config",
      "election",
    ].map((name) => T("clusterMessages", `cluster.col.${name}`));
    await at960(async () => {
      const cards = inPane("[data-testid=member-card]");
      await s.waitFor(async () => (await s.count(cards)) === 3, 10_000, "three member cards");
      assert.equal(await s.count(table), 0);
      const labels = await s.driver.executeScript(
        "return [...document.querySelectorAll(arguments[0])].map((card) => [...card.querySelectorAll('dt')].map((dt) => dt.textContent))",
        cards,
      );
      assert.deepEqual(labels, [columns, columns, columns]);
      assert.deepEqual(await outsideTheirCard(), []);
      await s.check("cluster-members-960");
      // The server's name in the navigator ends before its row's actions, cut
      // with an ellipsis, its whole text in its tooltip.
      await s.hover(`${NAV} .nav-conn-row`);
      const name = await s.driver.executeScript(
        `const name = document.querySelector(arguments[0]);
       const actions = document.querySelector(arguments[1]);
       return { gap: actions.getBoundingClientRect().left - name.getBoundingClientRect().right,
                shown: actions.getBoundingClientRect().width > 0,
                title: name.title === name.textContent,
                ellipsis: getComputedStyle(name).textOverflow };`,
        `${NAV} .nav-conn-name`,
        `${NAV} .nav-conn-row .nav-hover`,
      );
      assert.ok(
        name.shown && name.gap >= -0.5,
        `the server's name runs under its row's actions: ${JSON.stringify(name)}`,
      );
      assert.deepEqual({ title: name.title, ellipsis: name.ellipsis }, { title: true, ellipsis: "ellipsis" });
    });
    await s.waitFor(async () => (await s.count(`${table} tbody tr`)) === 3, 10_000, "the table back at 1440 px");
  },
);

step("the cluster cards show their texts whole, and a database opens from the keyboard", async () => {
  await s.waitFor(async () => (await s.count(inPane(".cluster-cards .perf-card"))) === 6, 10_000, "six server cards");
  assert.deepEqual(await cutTexts(".cluster-cards :is(.perf-card-value, .perf-card-sub)"), []);
  await at960(async () => {
    assert.deepEqual(await cutTexts(".cluster-cards :is(.perf-card-value, .perf-card-sub)"), []);
    await s.check("cluster-960");
  });
  const row = inPane("[data-testid=cluster-databases] tbody tr");
  await s.find(row);
  const name = (await s.text(`${row} td`)).trim();
  await s.driver.executeScript(
    "document.querySelector(arguments[0]).focus()",
    inPane("[data-testid=cluster-databases] button"),
  );
  await tabTo(row);
  await s.keys(Key.ENTER);
  await s.find(By.xpath(`//*[@data-testid='tab'][contains(normalize-space(.), ${literal(name)})]`));
  // Back to the cluster tab for the steps after.
  await s.click(
    By.xpath(`//*[@data-testid='tab'][contains(normalize-space(.), ${literal(T("tabMessages", "tab.cluster"))})]`),
  );
});

step("a slow-operation analysis", async () => {
  const pane = `//*[contains(@class,'tab-pane') and not(@hidden)]`;
  const perfTab = `//*[@data-testid='tab'][contains(normalize-space(.), ${literal(T("tabMessages", "tab.performance"))})]`;
  await s.click(By.xpath(perfTab));
  await s.find(inPane("[data-testid=perf-view]"));
  await s.click(tab(T("analysisMessages", "tabs.slow")));
  const analyze = control(T("analysisMessages", "slow.analyze"), `${pane}//*[@data-testid='perf-slow']`);
  await s.click(analyze, { timeout: 20_000 });
  await s.find("[data-testid=analysis-dialog] [data-testid=an-findings]", { timeout: 20_000 });
  await s.check("analysis");
  await s.keys(Key.ESCAPE);
  await s.waitFor(async () => (await s.count("[data-testid=analysis-dialog]")) === 0, 5_000, "the analysis to close");
});

step("operation and slow-operation rows open from the keyboard; namespaces break after a dot", async () => {
  const detail = "[data-testid=perf-detail]";
  const closeDetail = async () => {
    await s.keys(Key.ESCAPE);
    await s.waitFor(async () => (await s.count(detail)) === 0, 5_000, "the detail to close");
  };
  // From a field above the list, Tab to its first row and Enter.
  const openFirstRow = async (list, field) => {
    const row = inPane(`[data-testid=${list}] tbody tr`);
    await s.find(row, { timeout: 15_000 });
    await s.driver.executeScript("document.querySelector(arguments[0]).focus()", inPane(field));
    await tabTo(row);
    await s.keys(Key.ENTER);
    await s.find(detail);
  };
  await s.click(tab(T("analysisMessages", "tabs.ops")));
  await openFirstRow("perf-ops", ".perf-pane-head input");
  await closeDetail();

  await s.click(tab(T("analysisMessages", "tabs.slow")));
  await openFirstRow("perf-slow", ".perf-slow-tools input");
  await s.check("slow-detail");
  await closeDetail();
  await at960(async () => {
    const broken = await s.driver.executeScript(
      `const found = [];
       for (const cell of document.querySelectorAll(arguments[0])) {
         for (const part of cell.querySelectorAll("span")) {
           const node = part.firstChild;
           const name = (node?.textContent ?? "").replace(/\\.$/, "");
           if (!node || name === "") continue;
           const range = document.createRange();
           range.setStart(node, 0);
           range.setEnd(node, name.length);
           if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) found.push(cell.textContent);
         }
       }
       return found;`,
      inPane("[data-testid=perf-slow] .perf-ns"),
    );
    assert.deepEqual(broken, []);
    // Every column, the Analyze buttons too, without scrolling sideways.
    const overflow = await s.driver.executeScript(
      "const el = document.querySelector(arguments[0]); return el.scrollWidth - el.clientWidth;",
      inPane("[data-testid=perf-view] .perf-scroll"),
    );
    assert.ok(overflow <= 1, `the slow list scrolls sideways by ${overflow} px`);
    await s.check("slow-960");
  });
});

step("a pattern capture", async () => {
  const pane = `//*[contains(@class,'tab-pane') and not(@hidden)]`;
  await s.click(tab(T("captureMessages", "tab")));
  const capture = inPane("[data-testid=pattern-capture]");
  await s.waitText(inPane("[data-testid=pattern-sources]"), /\d/, 15_000);
  await s.click(control(T("captureMessages", "capture.start"), `${pane}//*[@data-testid='pattern-capture']`));
  await s.click(control(T("captureMessages", "capture.start"), "//*[@data-testid='confirm-dialog']"));
  await s.waitText(capture, /\d+ s/, 10_000);
  await s.check("patterns");
});

/** The model settings' text fields, once the dialog has drawn at least `least` of them. */
async function settingsFields(least) {
  const css = "[data-testid=ai-settings] .ai-section input.field-mono";
  await s.waitFor(async () => (await s.count(css)) >= least, 10_000, `the model settings' ${least} fields`);
  return s.driver.findElements(By.css(css));
}

step("the copilot answers through a local model server with one approved tool call", async () => {
  const QUESTION = "How many orders are there?";
  const provider = await startProvider((body) => {
    const users = body.messages.filter((m) => m.role === "user");
    const last = users.at(-1)?.content ?? "";
    if (last === "ping") return { text: "pong" };
    const since = body.messages.slice(body.messages.lastIndexOf(users.at(-1)) + 1);
    const results = since.filter((m) => m.role === "tool").length;
    if (results === 0) return { tool: { name: "count", arguments: {} } };
    return { text: "There are 30 orders." };
  });
  peers.push(provider);
  await s.click(`${NAV} [data-testid=db-${DB}] .nav-db-row`);
  await s.click(`${NAV} [data-testid='coll-${DB}.orders']`);
  await s.control("i");
  const panel = "[data-testid=copilot-panel]";
  await s.click(control(T("copilotMessages", "copilot.settings"), "//*[@data-testid='copilot-panel']"));
  const dialog = "[data-testid=ai-settings]";
  await s.click(control("OpenAI", "//*[@data-testid='ai-settings']"));
  const [model, base, key] = await settingsFields(3);
  for (const [field, text] of [
    [model, "gpt-walk"],
    [base, provider.baseUrl],
    [key, "sk-walk-key"],
  ]) {
    await field.clear();
    await field.sendKeys(text);
  }
  await s.check("ai-settings");
  await s.click(control(T("aiSettingsMessages", "aiSettings.test"), "//*[@data-testid='ai-settings']"));
  await s.waitText(`${dialog} [data-testid=ai-test-result]`, /pong/, 15_000);
  await s.click(control(T("commonMessages", "common.save"), "//*[@data-testid='ai-settings']"));
  const vault = "[data-testid=vault-dialog]";
  const passwords = await s.driver.findElements(By.css(`${vault} input[type=password]`)).catch(() => []);
  if (passwords.length === 0) await s.find(`${vault} input[type=password]`);
  for (const field of await s.driver.findElements(By.css(`${vault} input[type=password]`)))
    await field.sendKeys("walk vault password");
  await s.click(control(T("vaultMessages", "vault.create.action"), "//*[@data-testid='vault-dialog']"));
  await s.waitFor(async () => (await s.count(vault)) === 0, 15_000, "the vault to be created");
  await s.keys(Key.ESCAPE);
  await s.waitFor(async () => (await s.count(dialog)) === 0, 5_000, "the settings to close");

  await s.fill(`${panel} textarea`, QUESTION);
  await s.keys(Key.ENTER);
  await s.click(control(T("copilotMessages", "copilot.approve"), "//*[@data-testid='copilot-panel']"), {
    timeout: 20_000,
  });
  await s.waitText(`${panel} [data-testid=copilot-reply]`, /There are 30 orders/, 20_000);
  await s.check("copilot");
  assert.ok(provider.requests.some((body) => body.messages.some((m) => m.role === "tool")));
});

/**
 * Starts noting the gaps between the page's frames; `printGaps` prints them
 * with the time to the end (figures only: the goals for frame gaps are the
 * benchmark's, bench/ui/window-stream). The longest alone varies widely from
 * run to run, the median and the 90th percentile much less.
 */
const startGaps = () =>
  s.driver.executeScript(`
    const gaps = (window.__gaps = { all: [], running: true });
    let last = performance.now();
    const frame = (now) => {
      gaps.all.push(now - last);
      last = now;
      if (gaps.running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);`);

async function printGaps(what, sent) {
  const gaps = await s.driver.executeScript("window.__gaps.running = false; return window.__gaps.all");
  const sorted = [...gaps].sort((a, b) => a - b);
  const at = (share) => Math.round(sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))] ?? 0);
  console.log(
    `${what}: ${Date.now() - sent} ms to the end, ${gaps.length} frames, ` +
      `gaps between frames: median ${at(0.5)} ms, 90th percentile ${at(0.9)} ms, longest ${at(1)} ms`,
  );
}

/**
 * Makes the copilot's model a new local server answering with `script`
 * (through the settings dialog, as a user does) and starts a new chat.
 */
async function useProvider(script) {
  const provider = await startProvider(script);
  peers.push(provider);
  await s.click(control(T("copilotMessages", "copilot.settings"), "//*[@data-testid='copilot-panel']"));
  const dialog = "[data-testid=ai-settings]";
  const [, base] = await settingsFields(2);
  await base.clear();
  await base.sendKeys(provider.baseUrl);
  await s.click(control(T("commonMessages", "common.save"), "//*[@data-testid='ai-settings']"));
  await s.keys(Key.ESCAPE);
  await s.waitFor(async () => (await s.count(dialog)) === 0, 5_000, "the settings to close");
  await s.click(control(T("copilotMessages", "copilot.newChat"), "//*[@data-testid='copilot-panel']"));
  return provider;
}

step("a long answer streams with the window answering the keyboard, and ends shown whole at its end", async () => {
  // 1 MB of Markdown ending in a paragraph of 128 KB on one line, its words
  // numbered in reading order, in pieces of 200 characters.
  let word = 0;
  const words = (n) => Array.from({ length: n }, () => `w${word++}`).join(" ");
  const blocks = [];
  for (let size = 0, block = 0; size < 1_000_000; block++) {
    const piece =
      block % 5 === 2
        ? `\`\`\`js\n${words(8)}\n${words(8)}\n\`\`\``
        : block % 5 === 4
          ? `- **${words(2)}** ${words(6)}`
          : words(30);
    blocks.push(piece);
    size += piece.length + 2;
  }
  let last = "";
  while (last.length < 128 * 1024) last += `${words(50)} `;
  blocks.push(last.trimEnd());
  const answer = blocks.join("\n\n");
  longWords = word;
  const LONG = "Write a long answer";
  const panel = "[data-testid=copilot-panel]";
  await useProvider(() => ({ pieces: answer.match(/[\s\S]{1,200}/g) }));
  await s.fill(`${panel} textarea`, LONG);
  await startGaps();
  const sent = Date.now();
  await s.keys(Key.ENTER);
  await s.find(`${panel} [data-testid=copilot-reply]`, { timeout: 20_000 });
  // While it streams, the message field takes what the user types.
  await s.fill(`${panel} textarea`, "next question");
  const typed = await s.driver.executeScript(`return document.querySelector(arguments[0]).value`, `${panel} textarea`);
  assert.equal(typed, "next question");
  await s.waitFor(
    async () => (await s.count(`${panel} [data-testid=copilot-busy]`)) === 0,
    240_000,
    "the long answer to end",
  );
  await printGaps(`long answer (${(answer.length / 1024).toFixed(0)} KB)`, sent);
  const shown = await s.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    let frames = 0;
    const look = () => {
      if (++frames < 6) return requestAnimationFrame(look);
      const box = document.querySelector("[data-testid=copilot-conversation]");
      const groups = document.querySelectorAll("[data-testid=copilot-reply] .copilot-md-group").length;
      done({ fromEnd: box.scrollHeight - box.scrollTop - box.clientHeight, groups });
    };
    requestAnimationFrame(look);`);
  assert.ok(shown.fromEnd < 60, `the view ends ${shown.fromEnd} px above the answer's end`);
  // Only the part of the answer near the view is in the page; scrolled through, every word is shown, in order.
  assert.ok(shown.groups > 0 && shown.groups < 40, `${shown.groups} groups of the answer's rows in the page`);
  const read = await readReply();
  assert.deepEqual({ words: read.words, inOrder: read.inOrder }, { words: word, inOrder: true });
  await s.check("copilot-long");
  // Without a GPU (no render node) the window draws without compositing.
  if (engine === "webkit") {
    const gpu = (await readdir("/dev/dri").catch(() => [])).some((name) => name.startsWith("renderD"));
    assert.match(s.server.log(), gpu ? /mossgate: compositing accelerated/ : /mossgate: compositing off/);
  }
});

let longWords = 0;

/** The chat's reply scrolled through from its top, a view a step: its words read and whether in order; left at its end. */
async function readReply() {
  const started = Date.now();
  // A long answer takes some hundreds of views: more than the driver's 30 s for a script.
  await s.driver.manage().setTimeouts({ script: 180_000 });
  const read = await s.driver
    .executeAsyncScript(`(${replyWordsInPage})(1).then(arguments[arguments.length - 1])`)
    .finally(() => s.driver.manage().setTimeouts({ script: 30_000 }));
  console.log(`the reply read through in ${read.steps} views, ${Date.now() - started} ms`);
  return read;
}

step("the long answer's chat opens from the history at its end, whole", async () => {
  const panel = "[data-testid=copilot-panel]";
  const inPanel = "//*[@data-testid='copilot-panel']";
  await s.click(control(T("copilotMessages", "copilot.newChat"), inPanel));
  await s.click(control(T("copilotMessages", "copilot.history"), inPanel));
  // The newest chat, first in the list, is the long one.
  await s.click(`${panel} [data-testid=copilot-history] .copilot-history-open`);
  const opened = await s.driver.executeAsyncScript(
    `
    const [words, done] = [arguments[0], arguments[arguments.length - 1]];
    const started = performance.now();
    let [last, longest, settled] = [started, 0, 0];
    const look = (now) => {
      longest = Math.max(longest, now - last);
      last = now;
      const box = document.querySelector("[data-testid=copilot-conversation]");
      const replies = document.querySelectorAll("[data-testid=copilot-reply] .copilot-md");
      // Read whole: every row of the chat's answer is read, and its last words are in the page.
      const reply = replies.length > 0 ? replies[replies.length - 1] : null;
      const groups = reply === null ? [] : reply.querySelectorAll(".copilot-md-group");
      const tail = groups.length > 0 ? groups[groups.length - 1].textContent : "";
      const whole = (tail.match(/w\\d+/g) || []).at(-1) === "w" + (words - 1);
      const fromEnd = box.scrollHeight - box.scrollTop - box.clientHeight;
      settled = whole && fromEnd < 60 ? settled + 1 : 0;
      if (settled >= 30 || now - started > 30000) return done({ whole, fromEnd, longest, ms: now - started });
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);`,
    longWords,
  );
  console.log(
    `long chat opened: ${Math.round(opened.ms)} ms to shown whole at its end, longest gap between frames ${Math.round(opened.longest)} ms`,
  );
  assert.ok(opened.whole, "the opened chat's last words are not in the page");
  assert.ok(opened.fromEnd < 60, `the opened chat shows ${opened.fromEnd} px above its end`);
  const read = await readReply();
  assert.deepEqual({ words: read.words, inOrder: read.inOrder }, { words: longWords, inOrder: true });
  await s.check("copilot-opened");
});

/** Where the conversation's view is: pixels from its end and from its top, and its height. */
const conversationView = () =>
  s.driver.executeScript(`
    const box = document.querySelector("[data-testid=copilot-conversation]");
    return { fromEnd: box.scrollHeight - box.scrollTop - box.clientHeight, top: box.scrollTop, height: box.scrollHeight };`);

/** Six frames of the page: a jump to the end that laying out new text set off has been made by then. */
const frames = () =>
  s.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    let count = 0;
    const frame = () => (++count < 6 ? requestAnimationFrame(frame) : done());
    requestAnimationFrame(frame);`);

step("the keyboard scrolls a streaming answer away from its end, and End follows it again", async () => {
  let word = 0;
  const paragraphs = (count) =>
    `${Array.from({ length: count }, () => Array.from({ length: 40 }, () => `w${word++}`).join(" ")).join("\n\n")}\n\n`;
  // The answer goes on a batch at a time, each when the walk lets it: nothing here races the stream.
  const waiting = [];
  let open = 0;
  const pass = () => new Promise((resolve) => (open > 0 ? ((open -= 1), resolve()) : waiting.push(resolve)));
  const release = () => (waiting.length > 0 ? waiting.shift()() : (open += 1));
  await useProvider(() => ({
    pieces: (async function* () {
      yield paragraphs(150);
      // More than a group of rows a batch: the answer's height grows whether its end is in the page or not.
      for (let batch = 0; batch < 3; batch++) {
        await pass();
        yield paragraphs(70);
      }
      await pass();
    })(),
  }));
  const panel = "[data-testid=copilot-panel]";
  await s.fill(`${panel} textarea`, "Write a long answer");
  await s.keys(Key.ENTER);
  const firstPart = async () =>
    (await s.driver.executeScript(
      `return (document.querySelector("[data-testid=copilot-reply]")?.textContent ?? "").includes("w5999")`,
    )) && (await conversationView()).fromEnd < 60;
  await s.waitFor(firstPart, 30_000, "the answer's first part shown at the view's end");
  /** Lets the next batch through and waits until the answer grew by it. */
  const more = async () => {
    const before = (await conversationView()).height;
    release();
    await s.waitFor(
      async () => (await conversationView()).height > before + 500,
      30_000,
      "the next part of the answer",
    );
    await frames();
  };

  // A click into the answer: the focus leaves the message field for the page.
  await s.click(`${panel} [data-testid=copilot-conversation]`);
  assert.equal(await hasFocus(`${panel} textarea`), false);
  await s.keys(Key.PAGE_UP);
  await s.waitFor(async () => (await conversationView()).fromEnd > 200, 5_000, "PageUp to scroll the answer up");
  await more();
  const afterPageUp = await conversationView();
  assert.ok(afterPageUp.fromEnd > 200, `after PageUp the view went back to ${afterPageUp.fromEnd} px from the end`);

  await s.keys(Key.HOME);
  await s.waitFor(async () => (await conversationView()).top < 5, 5_000, "Home to scroll to the answer's start");
  await more();
  const afterHome = await conversationView();
  assert.ok(afterHome.top < 5, `after Home the view went down to ${afterHome.top} px from the top`);

  // End reaches the end in one press, though parts of the answer never laid
  // out (they came while the view was at the top) take their real heights on
  // the way and move the end further.
  await s.keys(Key.END);
  await s.waitFor(
    async () => {
      const before = await conversationView();
      await frames();
      const now = await conversationView();
      return now.top === before.top && now.height === before.height;
    },
    5_000,
    "End's scroll to settle",
  );
  const afterEnd = await conversationView();
  assert.ok(afterEnd.fromEnd < 60, `one End stopped ${afterEnd.fromEnd} px short of the end`);
  await more();
  await s.waitFor(async () => (await conversationView()).fromEnd < 60, 5_000, "the view to follow the end again");

  release();
  await s.waitFor(
    async () => (await s.count(`${panel} [data-testid=copilot-busy]`)) === 0,
    30_000,
    "the answer to end",
  );
  await s.check("copilot-keyboard-scroll");
  // The same conversation in a 960x600 window: the panel narrower, the answer wrapped again.
  await at960(async () => {
    await s.check("copilot-keyboard-scroll-960");
    // Beside the copilot, the documents' query bar keeps a filter wide enough to type in.
    await s.click(control(T("docsMessages", "coll.tab.documents"), PANE_XPATH));
    const widths = await s.driver.executeScript(
      "return [...document.querySelectorAll(arguments[0])].filter((e) => e.getClientRects().length > 0).map((e) => e.getBoundingClientRect().width)",
      inPane("[data-testid=documents-view] .query-filter"),
    );
    assert.equal(widths.length, 1, "the documents' query bar is shown");
    assert.ok(widths[0] >= 300, `the filter is ${widths[0]} px wide`);
  });
});

step("while an answer streams without a pause, PageUp and Ctrl+Home scroll it up", async () => {
  let word = 0;
  const paragraphs = (count) =>
    `${Array.from({ length: count }, () => Array.from({ length: 40 }, () => `s${word++}`).join(" ")).join("\n\n")}\n\n`;
  // A paragraph every 30 ms, without a pause, until the walk has scrolled (or a minute has gone).
  let streaming = true;
  const until = Date.now() + 60_000;
  await useProvider(() => ({
    pieces: (async function* () {
      yield paragraphs(150);
      while (streaming && Date.now() < until) {
        await sleep(30);
        yield paragraphs(1);
      }
    })(),
  }));
  const panel = "[data-testid=copilot-panel]";
  await s.fill(`${panel} textarea`, "Write an answer that goes on");
  await s.keys(Key.ENTER);
  await s.waitFor(
    async () => {
      const view = await conversationView();
      return view.top > 3_000 && view.fromEnd < 60;
    },
    30_000,
    "the answer to fill several views and be followed",
  );
  try {
    await s.click(`${panel} [data-testid=copilot-conversation]`);
    await s.keys(Key.PAGE_UP);
    await s.waitFor(async () => (await conversationView()).fromEnd > 200, 5_000, "PageUp to scroll the answer up");
    await sleep(500);
    const afterPageUp = await conversationView();
    assert.ok(afterPageUp.fromEnd > 200, `after PageUp the view went back to ${afterPageUp.fromEnd} px from the end`);

    await s.control(Key.HOME);
    await s.waitFor(async () => (await conversationView()).top < 5, 5_000, "Ctrl+Home to scroll to the answer's start");
    await sleep(500);
    const afterHome = await conversationView();
    assert.ok(afterHome.top < 5, `after Ctrl+Home the view went down to ${afterHome.top} px from the top`);
  } finally {
    streaming = false;
  }
  await s.waitFor(
    async () => (await s.count(`${panel} [data-testid=copilot-busy]`)) === 0,
    30_000,
    "the answer to end",
  );
});

step(
  "a long code block streams into the window and ends shown whole at its end, a few of its rows in the page",
  async () => {
    // One 1 MB `js` block, its words numbered in reading order, in pieces of 64 characters.
    let word = 0;
    const lines = [];
    for (let size = 0; size < 1_000_000;) {
      const line = `  const w${word++} = call(${Array.from({ length: 8 }, () => `w${word++}`).join(", ")});`;
      lines.push(line);
      size += line.length + 1;
    }
    const answer = `\`\`\`js\n${lines.join("\n")}\n\`\`\``;
    await useProvider(() => ({ pieces: answer.match(/[\s\S]{1,64}/g) }));
    const panel = "[data-testid=copilot-panel]";
    await s.fill(`${panel} textarea`, "Write a long code block");
    await startGaps();
    const sent = Date.now();
    await s.keys(Key.ENTER);
    await s.find(`${panel} [data-testid=copilot-reply]`, { timeout: 20_000 });
    await s.waitFor(
      async () => (await s.count(`${panel} [data-testid=copilot-busy]`)) === 0,
      240_000,
      "the code block to end",
    );
    await printGaps(`code block (${(answer.length / 1024).toFixed(0)} KB)`, sent);
    await frames();
    const shown = await s.driver.executeScript(`
    const box = document.querySelector("[data-testid=copilot-conversation]");
    const block = document.querySelector("[data-testid=copilot-reply] .copilot-code");
    return {
      fromEnd: box.scrollHeight - box.scrollTop - box.clientHeight,
      blocks: document.querySelectorAll("[data-testid=copilot-reply] .copilot-code").length,
      rows: block === null ? 0 : block.querySelectorAll(".copilot-code-row").length,
      label: block?.querySelector(".copilot-code-label")?.textContent,
    };`);
    assert.ok(shown.fromEnd < 60, `the view ends ${shown.fromEnd} px above the code block's end`);
    // One box, labelled; of its some hundreds of rows only those near the view are in the page.
    assert.deepEqual({ blocks: shown.blocks, label: shown.label }, { blocks: 1, label: "JS" });
    assert.ok(shown.rows > 0 && shown.rows < 40, `${shown.rows} rows of the code block in the page`);
    const read = await readReply();
    assert.deepEqual({ words: read.words, inOrder: read.inOrder }, { words: word, inOrder: true });
    await s.check("copilot-code-block");
  },
);

step("right clicks: the interface's own menus, and WebKit's menu only in text fields", async (t) => {
  await s.rightClick(`${NAV} [data-testid='coll-${DB}.orders']`);
  await s.find("[role=menu] [role=menuitem]");
  await s.check("navigator-menu");
  await s.keys(Key.ESCAPE);
  await s.waitFor(async () => (await s.count("[role=menu]")) === 0, 5_000, "the navigator's menu to close");
  if (engine !== "webkit") return t.skip("the engine's own menu is the desktop window's");
  // WebKit's menu is a window of its own on the display, outside the page.
  // The clicks are the display's own (xdotool), as a mouse gives them.
  const before = await shownWindows();
  await displayRightClick("[data-testid=status-bar]");
  await sleep(1_000);
  assert.equal(await shownWindows(), before, "a right click outside a text field opened a menu");
  await displayRightClick(`${NAV} input`);
  await s.waitFor(async () => (await shownWindows()) > before, 5_000, "the editing menu of a text field");
  await run("xdotool", ["key", "Escape"]);
});

test("nothing went wrong on the page", async () => {
  errors = await s.pageErrors();
  assert.deepEqual(errors, []);
  assert.deepEqual(s.findings, []);
});

step("a crash of the page's process loads the page again", async (t) => {
  if (engine !== "webkit") return t.skip("the desktop window's own process");
  // The window's page runs in a process of its own below the program's.
  // Only this walk's program: other walks may run on the machine, each on a display of its own.
  const display = (pid) =>
    readFile(`/proc/${pid}/environ`, "utf8")
      .then((text) => text.split("\0").find((entry) => entry.startsWith("DISPLAY=")))
      .catch(() => undefined);
  const programs = [];
  for (const pid of (await run("pgrep", ["-f", "--", "--automation"])).stdout.split("\n").filter(Boolean)) {
    if ((await display(pid)) === `DISPLAY=${process.env.DISPLAY}`) programs.push(pid);
  }
  const table = (await run("ps", ["-eo", "pid=,ppid=,comm="])).stdout
    .split("\n")
    .map((line) => line.trim().split(/\s+/));
  const parent = new Map(table.map(([pid, ppid]) => [pid, ppid]));
  const below = (pid) => {
    for (let up = parent.get(pid); up !== undefined && up !== "0"; up = parent.get(up))
      if (programs.includes(up)) return true;
    return false;
  };
  const children = table
    .filter(([pid, , comm]) => comm?.startsWith("WebKitWebProces") && below(pid))
    .map(([pid]) => pid);
  assert.equal(children.length, 1, `one page process of the window (found ${children.join(", ")})`);
  process.kill(Number(children[0]), "SIGKILL");
  // The driver's session ends with the page it drove, so the program's own
  // report tells that the page came back.
  await s.waitFor(
    async () => s.server.log().includes("the page is loaded again"),
    30_000,
    "the page to load again after its process was killed",
  );
  assert.match(s.server.log(), /the page's process ended \(crashed\); loading the page again/);
});
