import { expect, type Locator, type Page, test, type TestInfo } from "@playwright/test";

import { call, openWorkPage } from "./page-bridge";
import { openOverStandin, type StandinPage, testUri } from "./standin";

// The operations views by keyboard and at two widths: the navigator's
// context menu, the performance monitor's first sample, its rows and
// namespaces, the cluster cards, and the aggregation toolbar in Portuguese.

const DB = `ops_${Date.now().toString(36)}`;

async function shot(page: Page, info: TestInfo, name: string) {
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

const activePane = (page: Page) => page.locator(".tab-pane:not([hidden])");

/** The two window sizes the views are checked at. */
const SIZES = [
  [1440, 900],
  [960, 600],
] as const;

async function seed(page: Page) {
  const connected = (await call(page, "connect", { uri: testUri(), name: "seed" })) as { value?: { connId: string } };
  const connId = connected.value?.connId;
  expect(connId).toBeTruthy();
  const docs = Array.from(
    { length: 12 },
    (_, i) =>
      `{ n: ${i}, status: "${i % 2 ? "shipped" : "open"}", customer: { name: "Customer ${i}", address: { city: "Porto Alegre", street: "Rua ${i}" } }, items: [{ sku: "a${i}", qty: ${i} }] }`,
  );
  expect(
    await call(page, "insert_documents", { connId, db: DB, coll: "orders", documents: `[${docs.join(",")}]` }),
  ).toHaveProperty("value");
  await call(page, "disconnect", { connId });
}

/** Presses Tab until `target` has the focus (at most 60 times). */
async function tabTo(page: Page, target: Locator) {
  for (let i = 0; i < 60; i++) {
    if (await target.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press("Tab");
  }
  await expect(target).toBeFocused();
}

/** Texts of `root`'s elements matching `selector` that are cut by their box. */
function cutTexts(root: Locator, selector: string) {
  return root.evaluate(
    (element, css) =>
      [...element.querySelectorAll<HTMLElement>(css)]
        .filter((el) => el.getClientRects().length > 0 && el.scrollWidth > el.clientWidth + 1)
        .map((el) => el.textContent ?? ""),
    selector,
  );
}

/** Namespace cells of `root` whose names (the parts between dots) run over two lines. */
function brokenNames(root: Locator) {
  return root.evaluate((element) => {
    const found: string[] = [];
    for (const cell of element.querySelectorAll(".perf-ns")) {
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
        const text = node.textContent ?? "";
        const name = text.replace(/\.$/, "");
        if (name === "") continue;
        const range = document.createRange();
        range.setStart(node, 0);
        range.setEnd(node, name.length);
        const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
        if (lines.size > 1) found.push(cell.textContent ?? "");
      }
    }
    return found;
  });
}

test.describe.serial("operations views by keyboard", () => {
  let page: Page;
  let opened: StandinPage | undefined;

  test.beforeAll(async ({ browser }) => {
    opened = await openOverStandin(browser, "replica");
    page = opened.page;
    await page.setViewportSize({ width: 1440, height: 900 });
    await seed(page);
    const nav = page.getByTestId("navigator");
    await nav.locator(".nav-conn-row").first().hover();
    await nav.getByRole("button", { name: "Refresh" }).first().click();
  });

  test.afterAll(async () => {
    await opened?.close();
    expect(opened?.errors).toEqual([]);
  });

  test("Escape from the navigator's context menu gives the focus back to the row", async ({}, info) => {
    const nav = page.getByTestId("navigator");
    const dbRow = nav.getByTestId(`db-${DB}`).locator(".nav-db-row");
    await dbRow.focus();
    await page.keyboard.press("Shift+F10");
    const menu = page.getByRole("menu");
    await expect(menu.getByRole("menuitem").first()).toBeFocused();
    await shot(page, info, "navigator-menu");
    await page.keyboard.press("Escape");
    await expect(menu).toHaveCount(0);
    await expect(dbRow).toBeFocused();

    // A collection row, opened from the keyboard, then its menu with the context-menu key.
    await page.keyboard.press("Enter");
    const coll = nav.getByTestId(`coll-${DB}.orders`);
    await tabTo(page, coll);
    await page.keyboard.press("ContextMenu");
    await expect(menu.getByRole("menuitem").first()).toBeFocused();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Escape");
    await expect(coll).toBeFocused();
    // The keyboard goes on from the row.
    await page.keyboard.press("Shift+Tab");
    await expect(coll).not.toBeFocused();
  });

  test("the first sample's charts read times around it", async ({}, info) => {
    // Texts the charts draw, kept from the moment the view holds one sample.
    await page.evaluate(() => {
      const w = window as unknown as { __drawn: string[] };
      w.__drawn = [];
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, x, y, max) {
        w.__drawn.push(String(text));
        return fill.call(this, text, x, y, max);
      };
      // The moment the view shows one sample it is paused, so that it keeps showing one.
      new MutationObserver((_, observer) => {
        const samples = document.querySelector("[data-testid=perf-samples]");
        if (samples?.textContent?.endsWith(" 1 sample") !== true) return;
        observer.disconnect();
        const pause = [...document.querySelectorAll<HTMLButtonElement>(".tab-pane:not([hidden]) button")].find(
          (b) => b.textContent === "Pause",
        );
        pause?.click();
        w.__drawn = [];
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const nav = page.getByTestId("navigator");
    await nav.locator(".nav-conn-row").first().hover();
    await nav.getByRole("button", { name: "Performance" }).click();
    const view = activePane(page).getByTestId("perf-view");
    await expect(view.getByRole("button", { name: "Resume" })).toBeVisible({ timeout: 15_000 });
    await expect(view.getByTestId("perf-samples")).toHaveText(/ 1 sample$/);
    // A narrower window draws every axis again, from the one sample.
    await page.setViewportSize({ width: 960, height: 600 });
    await page.waitForTimeout(300);
    const times = await page.evaluate(() =>
      (window as unknown as { __drawn: string[] }).__drawn.filter((text) => /^\d\d:\d\d:\d\d/.test(text)),
    );
    expect(times.length).toBeGreaterThan(6);
    // Each chart's labels differ and lie within the minute around now.
    const now = await page.evaluate(() => Date.now());
    const near = await page.evaluate((at) => {
      const f = new Intl.DateTimeFormat("en-US", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
      return Array.from({ length: 181 }, (_, i) => f.format(at + (i - 120) * 1000));
    }, now);
    for (const label of times) expect(near).toContain(label);
    expect(new Set(times).size).toBeGreaterThan(2);
    await shot(page, info, "perf-one-sample-960");
    await page.setViewportSize({ width: 1440, height: 900 });
    await view.getByRole("button", { name: "Resume" }).click();
    await shot(page, info, "perf-metrics-1440");
  });

  test("operations and slow operations open their detail from the keyboard; namespaces break after a dot", async ({}, info) => {
    const view = activePane(page).getByTestId("perf-view");
    await view.getByRole("tab", { name: /Operations/ }).click();
    const opRow = view.getByTestId("perf-ops").locator("tbody tr").first();
    await expect(opRow).toBeVisible({ timeout: 10_000 });
    await view.getByRole("tab", { name: /Operations/ }).focus();
    await tabTo(page, opRow);
    await page.keyboard.press("Enter");
    const detail = page.getByTestId("perf-detail");
    await expect(detail).toContainText(/Operation \d+/);
    await shot(page, info, "perf-op-detail");
    await page.keyboard.press("Escape");
    await expect(detail).toHaveCount(0);

    await view.getByRole("tab", { name: /Slow/ }).click();
    const slow = view.getByTestId("perf-slow");
    const slowRow = slow.locator("tbody tr").first();
    await expect(slowRow).toBeVisible({ timeout: 10_000 });
    await shot(page, info, "perf-slow-1440");
    await view.getByRole("textbox", { name: /Filter/ }).focus();
    await tabTo(page, slowRow);
    await page.keyboard.press("Enter");
    await expect(detail).toContainText(/ on .* ms/);
    await page.keyboard.press("Escape");
    await expect(detail).toHaveCount(0);

    // At 960 px, in English and in Portuguese, no name breaks and the list keeps
    // every column (its Analyze buttons too) without scrolling sideways.
    for (const lang of ["en", "pt"]) {
      if (lang === "pt") {
        await page.getByRole("button", { name: "Language" }).click();
        await page.getByRole("option", { name: /Português/ }).click();
      }
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        expect(await brokenNames(slow), `${lang} ${width} px`).toEqual([]);
        const box = view.locator(".perf-scroll");
        expect(await box.evaluate((el) => el.scrollWidth - el.clientWidth), `${lang} ${width} px`).toBeLessThanOrEqual(
          1,
        );
      }
      await shot(page, info, `perf-slow-${lang}-960`);
    }
    await page.getByRole("button", { name: "Idioma" }).click();
    await page.getByRole("option", { name: /English/ }).click();
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  test("the cluster cards show their texts whole, and a database opens from the keyboard", async ({}, info) => {
    const nav = page.getByTestId("navigator");
    await nav.locator(".nav-conn-row").first().hover();
    await nav.locator(".nav-conn-name").first().click();
    const view = activePane(page).getByTestId("cluster-view");
    await expect(view.locator(".perf-card")).toHaveCount(6, { timeout: 10_000 });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(100);
      expect(await cutTexts(view, ".perf-card-value, .perf-card-sub"), `${width} px`).toEqual([]);
      await shot(page, info, `cluster-${width}`);
    }
    const dbRow = view.getByTestId("cluster-databases").locator("tbody tr").first();
    const name = (await dbRow.locator("td").first().innerText()).trim();
    await view.getByTestId("cluster-databases").getByRole("button").first().focus();
    await tabTo(page, dbRow);
    await page.keyboard.press("Enter");
    await expect(page.getByTestId("tab").filter({ hasText: name }).first()).toBeVisible();
    await page.setViewportSize({ width: 1440, height: 900 });
  });
});

test("the aggregation toolbar and a stage card fit a 960x600 window in Portuguese", async ({ browser }, info) => {
  const { page, errors } = await openWorkPage(browser, { width: 1440, height: 900 }, "pt-BR");
  await seed(page);
  await page.locator(".connect-form textarea, textarea").first().fill(testUri());
  await page.locator(".connect-form-actions .btn-primary").click();
  const nav = page.getByTestId("navigator");
  await nav.getByTestId(`db-${DB}`).locator(".nav-db-row").click();
  await nav.getByTestId(`coll-${DB}.orders`).click();
  await page.locator(".tab-pane:not([hidden]) .coll-subtab").nth(1).click();
  const view = page.locator(".tab-pane:not([hidden]) .coll-pane:not([hidden])").getByTestId("aggregation-view");
  await expect(view.getByTestId("doc-strip").first()).toBeVisible({ timeout: 10_000 });
  await expect(view.getByText("Prévia automática")).toBeVisible();
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(100);
    const toolbar = view.locator(".agg-toolbar");
    expect(await cutTexts(toolbar, "span, label, button"), `${width} px`).toEqual([]);
    // Every control of the toolbar is inside the window.
    for (const control of await toolbar.locator("button, select, label").all()) await expect(control).toBeInViewport();
    // The first stage card's header and editor are in sight without scrolling.
    const card = view.getByTestId("stage-card").first();
    await expect(card.locator(".agg-card-head")).toBeInViewport();
    await expect(card.locator(".agg-card-body")).toBeInViewport({ ratio: 0.25 });
    await shot(page, info, `aggregation-pt-${width}`);
  }
  expect(errors).toEqual([]);
  await page.context().close();
});
