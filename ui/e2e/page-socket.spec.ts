import { createInterface } from "node:readline";

import { type Browser, expect, type Page, test } from "@playwright/test";

import { call, openPage } from "./page-bridge";
import { startStandin } from "./standin";

// A page's calls share the page's own connection: however many of its calls
// wait for a server, a quick call of the page (or of another tab of the same
// browser) is answered at once. The finds are held at the wire stand-in, as
// a server that answers late holds them.

declare global {
  interface Window {
    __settled?: number;
  }
}

const SLOW_FINDS = 10;
const HELD_MS = 30_000;

async function newPage(browser: Browser): Promise<Page> {
  const page = await (await browser.newContext({ locale: "en-US" })).newPage();
  await openPage(page);
  return page;
}

test("quick calls are answered beside ten finds a server holds", async ({ browser }) => {
  test.setTimeout(120_000);
  const standin = await startStandin("standalone");
  let held = 0;
  createInterface({ input: standin.child.stdout }).on("line", (line) => {
    if (line.startsWith("held find")) held += 1;
  });
  try {
    const page = await newPage(browser);
    const connected = (await call(page, "connect", { uri: standin.uri, name: "held", savedId: null })) as {
      value?: { connId: string };
    };
    const connId = connected.value!.connId;
    standin.child.stdin.write(`delay find held_coll ${HELD_MS}\n`);
    await page.evaluate(
      ([conn, count]) => {
        window.__settled = 0;
        for (let i = 0; i < count; i += 1) {
          const settle = () => {
            window.__settled = (window.__settled ?? 0) + 1;
          };
          window
            .__mossgateBridge!.call("find_documents", {
              connId: conn,
              db: "mg_e2e_socket",
              coll: "held_coll",
              query: { filter: "{}" },
            })
            .then(settle, settle);
        }
      },
      [connId, SLOW_FINDS] as const,
    );
    // Every find has reached the server and is held there.
    await expect.poll(() => held, { timeout: 20_000 }).toBe(SLOW_FINDS);

    const quick = async (on: Page, command: string) => {
      const started = Date.now();
      const answer = await call(on, command, {});
      return { answer, took: Date.now() - started };
    };
    for (const command of ["vault_status", "list_active_connections", "plugin:app|version"]) {
      const { answer, took } = await quick(page, command);
      expect(answer, command).not.toHaveProperty("rejected");
      // Answered while every find still waits, far sooner than they end.
      expect(took, command).toBeLessThan(5_000);
    }
    // Another tab of the same browser is not held up either.
    const other = await page.context().newPage();
    await openPage(other);
    const { answer, took } = await quick(other, "vault_status");
    expect(answer).not.toHaveProperty("rejected");
    expect(took).toBeLessThan(5_000);
    expect(await page.evaluate(() => window.__settled)).toBe(0);
    await page.context().close();
  } finally {
    standin.child.stdin.end();
    standin.child.kill();
  }
});
