import { type Browser, expect, type Page, test } from "@playwright/test";

import { call, openPage } from "./page-bridge";
import { startStandin } from "./standin";

// Several pages on one host, as users open them: two tabs side by side, a
// tab that closes, a tab that reloads.

declare global {
  interface Window {
    __ticks?: number;
  }
}

/** A page in a context of its own, with its bridge up. */
async function newPage(browser: Browser): Promise<Page> {
  const page = await (await browser.newContext({ locale: "en-US" })).newPage();
  await openPage(page);
  return page;
}

/** Counts the page's "perf-tick" events in window.__ticks. */
async function countTicks(page: Page) {
  await page.evaluate(async () => {
    window.__ticks = 0;
    await window.__mossgateBridge!.listen("perf-tick", () => {
      window.__ticks = (window.__ticks ?? 0) + 1;
    });
  });
}

const ticks = (page: Page) => page.evaluate(() => window.__ticks ?? 0);

test.describe("pages", () => {
  test("two pages each get their events; what a closed page started stops after a short grace", async ({ browser }) => {
    test.setTimeout(90_000);
    const standin = await startStandin("standalone");
    try {
      const first = await newPage(browser);
      const second = await newPage(browser);
      const connected = (await call(first, "connect", { uri: standin.uri, name: "pages", savedId: null })) as {
        value?: { connId: string };
      };
      const connId = connected.value!.connId;
      await countTicks(first);
      await countTicks(second);
      expect(await call(first, "perf_start", { connId, intervalMs: 1000, includeIdle: false })).not.toHaveProperty(
        "rejected",
      );
      // Both pages hear the monitor that the first one started.
      await expect.poll(() => ticks(first), { timeout: 15_000 }).toBeGreaterThan(1);
      await expect.poll(() => ticks(second), { timeout: 15_000 }).toBeGreaterThan(1);

      // The second tab closes: the first one goes on hearing it.
      await second.context().close();
      const before = await ticks(first);
      await expect.poll(() => ticks(first), { timeout: 15_000 }).toBeGreaterThan(before + 2);

      // A third tab listens; the first one reloads, leaving its monitor
      // behind. Once the grace has passed the monitor has stopped.
      const third = await newPage(browser);
      await countTicks(third);
      await expect.poll(() => ticks(third), { timeout: 15_000 }).toBeGreaterThan(0);
      await first.reload();
      await first.waitForFunction(() => window.__mossgateBridge !== undefined);
      await third.waitForTimeout(14_000);
      const settled = await ticks(third);
      await third.waitForTimeout(3_000);
      expect(await ticks(third)).toBe(settled);
      // The reloaded page works, and may start the monitor again.
      expect(await call(first, "perf_start", { connId, intervalMs: 1000, includeIdle: false })).not.toHaveProperty(
        "rejected",
      );
      await expect.poll(() => ticks(third), { timeout: 15_000 }).toBeGreaterThan(settled);
      await call(first, "disconnect", { connId });
      await third.context().close();
      await first.context().close();
    } finally {
      standin.child.stdin.end();
      standin.child.kill();
    }
  });
});
