import { expect, test } from "@playwright/test";

import { call, openPage } from "./page-bridge";
import { server } from "./server";

test.describe("page", () => {
  test("loads with its splash, mounts the application and hides the token", async ({ page }) => {
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const response = await page.goto(server().pageUrl);
    expect(response?.headers()["content-type"]).toMatch(/^text\/html/);
    const html = await response!.text();
    expect(html).toContain('<html lang="pt-BR">');
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/); // no inline script

    await expect(page.locator("#splash-version")).toHaveText("v0.2.2");
    await expect(page.locator("#splash")).toHaveAttribute("role", "status");
    await expect(page.locator("#splash-tagline")).toHaveText("MONGODB · AGGREGATION · PERFORMANCE");
    await expect(page.locator("#root > main")).toBeAttached();
    expect(page.url()).not.toContain(server().token);

    // The splash fades out and leaves the page once the application shows.
    await expect(page.locator("#splash")).toHaveCount(0, { timeout: 5_000 });
    expect(errors).toEqual([]);
  });

  test("is served with the splash drawn before any script runs", async ({ page }) => {
    const response = await page.goto(server().pageUrl);
    const html = await response!.text();
    const shape = await page.evaluate((source) => {
      const doc = new DOMParser().parseFromString(source, "text/html");
      const splash = doc.getElementById("splash");
      const head = doc.head;
      return {
        lang: doc.documentElement.lang,
        title: doc.title,
        charset: head.querySelector("meta[charset]")?.getAttribute("charset"),
        viewport: head.querySelector('meta[name="viewport"]')?.getAttribute("content"),
        inlineStyles: head.querySelectorAll("style").length,
        portugueseComment: [...head.childNodes].some(
          (n) =>
            n.nodeType === Node.COMMENT_NODE &&
            /splash/i.test(n.textContent ?? "") &&
            /antes/.test(n.textContent ?? ""),
        ),
        scripts: [...doc.querySelectorAll("script")].map((s) => ({
          type: s.type,
          src: s.getAttribute("src"),
          crossorigin: s.hasAttribute("crossorigin"),
        })),
        sheets: [...head.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.hasAttribute("crossorigin")),
        body: [...doc.body.children].map((e) => e.id),
        splashRole: [splash?.getAttribute("role"), splash?.getAttribute("aria-live")],
        splashChildren: [...(splash?.children ?? [])].map((e) => e.getAttribute("class")),
        logoHidden: splash?.querySelector("svg")?.getAttribute("aria-hidden"),
        viewBox: splash?.querySelector("svg")?.getAttribute("viewBox"),
        bar: splash?.querySelector(".splash-bar")?.innerHTML,
        emptyLines: ["splash-status", "splash-version"].map((id) => doc.getElementById(id)?.textContent),
        root: doc.getElementById("root")?.innerHTML,
      };
    }, html);
    expect(shape).toEqual({
      lang: "pt-BR",
      title: "Mossgate",
      charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1.0",
      inlineStyles: 1,
      portugueseComment: true,
      scripts: [{ type: "module", src: expect.stringMatching(/^\/assets\/index-[\w-]{8}\.js$/), crossorigin: true }],
      sheets: [true],
      body: ["splash", "root"],
      splashRole: ["status", "polite"],
      splashChildren: ["splash-logo", "splash-name", "splash-tagline", "splash-bar", "splash-status", "splash-version"],
      logoHidden: "true",
      viewBox: "0 0 1024 1024",
      bar: "<span></span>",
      emptyLines: ["", ""],
      root: "",
    });
  });

  test("stills the splash for users who prefer reduced motion", async ({ page }) => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.goto(server().pageUrl);
    const motion = await page.evaluate(() =>
      [".splash-logo", ".splash-bar > span", "#splash"].map((selector) => {
        const style = getComputedStyle(document.querySelector(selector)!);
        return [style.animationName, style.transitionDuration];
      }),
    );
    expect(motion).toEqual([
      ["none", "0s"],
      ["none", "0s"],
      ["none", "0s"],
    ]);
  });

  test("serves the bundle it links as scripts and style sheets", async ({ page }) => {
    const types = new Map<string, string>();
    page.on("response", (r) => types.set(new URL(r.url()).pathname, r.headers()["content-type"] ?? ""));
    await openPage(page);
    const assets = [...types.entries()].filter(([path]) => path.startsWith("/assets/"));
    expect(assets.some(([path, type]) => /-[\w-]{8}\.js$/.test(path) && type.startsWith("text/javascript"))).toBe(true);
    expect(assets.some(([path, type]) => /-[\w-]{8}\.css$/.test(path) && type.startsWith("text/css"))).toBe(true);
  });

  test("starts with the frame's notices but not the import and export dialogs", async ({ page }) => {
    const response = await page.goto(server().pageUrl);
    const html = await response!.text();
    const main = /<script type="module"[^>]*\bsrc="([^"]+)"/.exec(html)![1]!;
    const script = await (await page.request.get(new URL(main, server().origin).href)).text();
    // The notice of writers waiting for a cancelled job is there from the start; the dialogs come with their views.
    expect(script.includes("late-writes"), "the notice's class").toBe(true);
    for (const dialog of ["export-dialog", "import-dialog"]) expect(script.includes(dialog), dialog).toBe(false);
  });

  test("keeps working after a reload without the token in the address", async ({ page }) => {
    await openPage(page);
    await page.reload();
    await page.waitForFunction(() => window.__mossgateBridge !== undefined);
    expect(await call(page, "plugin:app|version")).toEqual({ value: "0.2.2" });
  });
});

test.describe("page in Portuguese", () => {
  test.use({ locale: "pt-BR" });

  test("shows the splash texts in the browser's language", async ({ page }) => {
    await page.goto(server().pageUrl);
    await expect(page.locator("#splash-tagline")).toHaveText("MONGODB · AGREGAÇÃO · DESEMPENHO");
    await expect(page.locator("#splash-status")).toHaveText("Pronto");
    await expect(page.locator("#splash-version")).toHaveText("v0.2.2");
  });
});
