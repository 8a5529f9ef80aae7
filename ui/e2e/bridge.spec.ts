import { expect, test, type Page } from "@playwright/test";
import { rawRequest, server } from "./server";

interface TestBridge {
  call(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: unknown) => void): Promise<() => Promise<void>>;
}
declare global {
  interface Window {
    __mossgateBridge?: TestBridge;
  }
}

async function openPage(page: Page) {
  const response = await page.goto(server().pageUrl);
  expect(response?.status()).toBe(200);
  await page.waitForFunction(() => window.__mossgateBridge !== undefined);
  return response!;
}

/** Calls a command through the page's own bridge; a rejection comes back as {rejected}. */
function call(page: Page, cmd: string, args?: unknown) {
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

  test("serves the bundle it links as scripts and style sheets", async ({ page }) => {
    const types = new Map<string, string>();
    page.on("response", (r) => types.set(new URL(r.url()).pathname, r.headers()["content-type"] ?? ""));
    await openPage(page);
    const assets = [...types.entries()].filter(([path]) => path.startsWith("/assets/"));
    expect(assets.some(([path, type]) => /-[\w-]{8}\.js$/.test(path) && type.startsWith("text/javascript"))).toBe(true);
    expect(assets.some(([path, type]) => /-[\w-]{8}\.css$/.test(path) && type.startsWith("text/css"))).toBe(true);
  });

  test("keeps working after a reload without the token in the address", async ({ page }) => {
    await openPage(page);
    await page.reload();
    await page.waitForFunction(() => window.__mossgateBridge !== undefined);
    expect(await call(page, "plugin:app|version")).toEqual({ value: "0.2.2" });
  });
});

test.describe("bridge", () => {
  test("asks the back end for its version", async ({ page }) => {
    await openPage(page);
    expect(await call(page, "plugin:app|version")).toEqual({ value: "0.2.2" });
  });

  test("rejects an unknown command with the dispatcher's text", async ({ page }) => {
    await openPage(page);
    expect(await call(page, "no_such_command", {})).toEqual({ rejected: "Command no_such_command not found" });
    expect(await call(page, "plugin:nothing|here")).toEqual({ rejected: "Command plugin:nothing|here not found" });
  });

  test("delivers an event to a listener and stops after unlisten", async ({ page }) => {
    await openPage(page);
    const probe = await call(page, "plugin:event|emit", { event: "e2e-probe", payload: null });
    test.skip(
      typeof probe.rejected === "string" && probe.rejected.includes("not found"),
      "the host offers no way to emit an event from the page",
    );
    const result = await page.evaluate(async () => {
      const bridge = window.__mossgateBridge!;
      const seen: unknown[] = [];
      let arrived!: () => void;
      const first = new Promise<void>((resolve) => (arrived = resolve));
      const unlisten = await bridge.listen("e2e-ping", (event) => {
        seen.push(event);
        arrived();
      });
      await bridge.call("plugin:event|emit", { event: "e2e-ping", payload: { n: 1 } });
      await Promise.race([first, new Promise((r) => setTimeout(r, 5_000))]);
      await unlisten();
      await bridge.call("plugin:event|emit", { event: "e2e-ping", payload: { n: 2 } });
      await new Promise((r) => setTimeout(r, 300));
      return seen;
    });
    expect(result).toHaveLength(1);
    expect(result[0]).toMatchObject({ event: "e2e-ping", payload: { n: 1 } });
    expect(typeof (result[0] as { id: unknown }).id).toBe("number");
  });
});

test.describe("loopback host guards", () => {
  const version = "/ipc/plugin%3Aapp%7Cversion";
  const json = { "Content-Type": "application/json" };

  test("answers a call with the right token", async () => {
    const reply = await rawRequest("POST", version, { ...json, "X-Mossgate-Token": server().token }, "{}");
    expect(reply).toEqual({ status: 200, body: '"0.2.2"' });
  });

  const refused: { name: string; path: string; method: string; headers: () => Record<string, string>; status: number }[] = [
    { name: "a call without the token", method: "POST", path: version, headers: () => json, status: 401 },
    {
      name: "a call with a wrong token",
      method: "POST",
      path: version,
      headers: () => ({ ...json, "X-Mossgate-Token": `${server().token}x` }),
      status: 401,
    },
    { name: "an event stream without the token", method: "GET", path: "/events", headers: () => ({}), status: 401 },
    {
      name: "an event stream with a wrong token",
      method: "GET",
      path: "/events?token=wrong",
      headers: () => ({}),
      status: 401,
    },
    {
      name: "a call from a foreign origin",
      method: "POST",
      path: version,
      headers: () => ({ ...json, "X-Mossgate-Token": server().token, Origin: "http://evil.example" }),
      status: 403,
    },
    {
      name: "a call under a foreign host name",
      method: "POST",
      path: version,
      headers: () => ({ ...json, "X-Mossgate-Token": server().token, Host: `evil.example:${server().port}` }),
      status: 403,
    },
  ];
  for (const c of refused) {
    test(`refuses ${c.name}`, async () => {
      const reply = await rawRequest(c.method, c.path, c.headers(), c.method === "POST" ? "{}" : undefined);
      expect(reply.status).toBe(c.status);
      expect(reply.body).not.toContain("0.2.2");
    });
  }

  test("opens the event stream for the page's token", async () => {
    const reply = await rawRequest("GET", `/events?token=${encodeURIComponent(server().token)}`, {});
    expect(reply.status).toBe(200);
    expect(reply.body).toMatch(/^: ready/);
  });
});
