import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { createInterface } from "node:readline";

import { type Browser, expect, type Locator, type Page, test } from "@playwright/test";

import { server, testUri } from "./server";

// The wire-protocol stand-in (tests/standin): recorded monitoring replies in
// front of the test server, which answers everything else.

const root = resolve(import.meta.dirname, "../..");

export { testUri };

function standinBinary(): string {
  const build = process.env["MOSSGATE_BUILD_DIR"] ?? resolve(root, "build/release");
  const path = process.env["MOSSGATE_STANDIN"] ?? resolve(build, "tests/monitor/standin/mossgate-standin");
  if (!existsSync(path)) throw new Error(`${path} not found: build the target mossgate-standin`);
  return path;
}

/** Starts the stand-in ("replica", "standalone" or "mongos") and resolves to the connection string it prints. */
export function startStandin(kind: string): Promise<{ uri: string; child: ChildProcessWithoutNullStreams }> {
  const child = spawn(standinBinary(), [testUri(), resolve(root, "tests/fixtures/monitor"), kind]);
  return new Promise((done, fail) => {
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`the stand-in exited with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (uri) => done({ uri: uri.trim(), child }));
  });
}

export interface StandinPage {
  page: Page;
  /** Errors the page threw; a spec expects none when it ends. */
  errors: string[];
  /** Closes the page and stops the stand-in. */
  close(): Promise<void>;
}

/** Opens the page at 1280x800 in English and connects it to a new stand-in of `kind`. */
export async function openOverStandin(browser: Browser, kind: string): Promise<StandinPage> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "en-US" });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(server().pageUrl);
  await expect(page.locator("#splash")).toHaveCount(0, { timeout: 5_000 });
  const { uri, child } = await startStandin(kind);
  const close = async () => {
    child.stdin.end();
    child.kill();
    await page.close();
  };
  try {
    await connect(page, uri);
  } catch (failure) {
    await close();
    throw failure;
  }
  return { page, errors, close };
}

export async function connect(page: Page, uri: string) {
  await page.getByRole("textbox", { name: "URI" }).fill(uri);
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  const row = page.getByTestId("navigator").locator(".nav-conn-row").last();
  await expect(row).toBeVisible();
}

/**
 * For a serial group of tests: one page over a stand-in of `kind`, opened
 * before the group's first test and closed after its last, which expects the
 * page to have thrown no error. Answers the page, for the tests to read once
 * the group has started.
 */
export function pageOverStandin(kind: string): () => Page {
  let opened: StandinPage | undefined;
  test.beforeAll(async ({ browser }) => {
    opened = await openOverStandin(browser, kind);
  });
  test.afterAll(async () => {
    await opened?.close();
    expect(opened?.errors).toEqual([]);
  });
  return () => {
    if (opened === undefined) throw new Error("the stand-in's page is not open");
    return opened.page;
  };
}

/** The tab shown in the work area. */
export const activePane = (page: Page): Locator => page.locator(".tab-pane:not([hidden])");

/** Opens the first connection's performance view from the navigator (its button named `name`, as the language has it). */
export async function openPerformance(page: Page, name: string | RegExp = "Performance"): Promise<Locator> {
  const nav = page.getByTestId("navigator");
  await nav.locator(".nav-conn-row").first().hover();
  await nav.getByRole("button", { name }).click();
  return activePane(page).getByTestId("perf-view");
}
