import { type Browser, expect, type Page } from "@playwright/test";

import { server } from "./server";

// The page exposes its bridge as window.__mossgateBridge when it runs on the
// loopback host, so these tests drive the real bridge code of the bundle.

interface TestBridge {
  call(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: unknown) => void): Promise<() => Promise<void>>;
}
declare global {
  interface Window {
    __mossgateBridge?: TestBridge;
  }
}

/** Opens the page through the host's printed address and waits for the bridge. */
export async function openPage(page: Page) {
  const response = await page.goto(server().pageUrl);
  expect(response?.status()).toBe(200);
  await page.waitForFunction(() => window.__mossgateBridge !== undefined);
  return response!;
}

/** Calls a command through the page's own bridge; a rejection comes back as {rejected}. */
export function call(page: Page, cmd: string, args?: unknown) {
  return page.evaluate(
    async ([c, a]) => {
      try {
        return { value: await window.__mossgateBridge!.call(c as string, a) };
      } catch (error) {
        return { rejected: error instanceof Error ? `${error.name}: ${error.message}` : error };
      }
    },
    [cmd, args] as const,
  );
}

/** What a test answers for the host's file dialogs ("plugin:dialog|open" or "…|save"). */
export type DialogAnswer = (command: string) => unknown;

const dialogAnswers = new WeakMap<Page, DialogAnswer>();

/**
 * From now on the host's file dialogs of `page` (one opened by openWorkPage)
 * are answered by `answer` in the test, in place of the host; undefined
 * hands them back to the host.
 */
export function answerDialogs(page: Page, answer: DialogAnswer | undefined) {
  if (answer === undefined) dialogAnswers.delete(page);
  else dialogAnswers.set(page, answer);
}

/**
 * Passes the page's socket through the test, which answers the file dialogs'
 * calls itself while answerDialogs says so; everything else goes on as sent.
 */
async function routePageSocket(page: Page) {
  await page.routeWebSocket(/\/socket\?/, (ws) => {
    const host = ws.connectToServer();
    ws.onMessage((message) => {
      const call = typeof message === "string" ? /^(\d+) (plugin:dialog\|(?:open|save))\n/.exec(message) : null;
      const answer = call === null ? undefined : dialogAnswers.get(page);
      if (call === null || answer === undefined) {
        host.send(message);
        return;
      }
      void Promise.resolve(answer(call[2] ?? "")).then((value) =>
        ws.send(JSON.stringify({ reply: Number(call[1]), ok: true, value })),
      );
    });
  });
}

/**
 * Opens the page in a context of its own, in English with the clipboard
 * allowed, once the splash is gone and the bridge is up. `errors` collects
 * the page's uncaught errors. Its file dialogs may be answered by the test
 * (answerDialogs).
 */
export async function openWorkPage(
  browser: Browser,
  viewport: { width: number; height: number },
  locale = "en-US",
): Promise<{ page: Page; errors: string[] }> {
  const context = await browser.newContext({
    viewport,
    locale,
    permissions: ["clipboard-read", "clipboard-write"],
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await routePageSocket(page);
  await page.goto(server().pageUrl);
  await expect(page.locator("#splash")).toHaveCount(0, { timeout: 5_000 });
  await page.waitForFunction(() => window.__mossgateBridge !== undefined);
  return { page, errors };
}
