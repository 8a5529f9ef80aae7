import { expect, test } from "@playwright/test";

import { rawRequest, server } from "./server";

test.describe("loopback host guards", () => {
  const version = "/ipc/plugin%3Aapp%7Cversion";
  const json = { "Content-Type": "application/json" };
  const upgrade = {
    "Upgrade": "websocket",
    "Connection": "Upgrade",
    "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
    "Sec-WebSocket-Version": "13",
  };

  test("answers a call with the right token", async () => {
    const reply = await rawRequest("POST", version, { ...json, "X-Mossgate-Token": server().token }, "{}");
    expect(reply).toEqual({ status: 200, body: '"0.2.2"' });
  });

  const refused: {
    name: string;
    path: string;
    method: string;
    headers: () => Record<string, string>;
    status: number;
  }[] = [
    { name: "a call without the token", method: "POST", path: version, headers: () => json, status: 401 },
    {
      name: "a call with a wrong token",
      method: "POST",
      path: version,
      headers: () => ({ ...json, "X-Mossgate-Token": `${server().token}x` }),
      status: 401,
    },
    {
      name: "a page's socket without the token",
      method: "GET",
      path: "/socket?page=guards-page",
      headers: () => upgrade,
      status: 401,
    },
    {
      name: "a page's socket with a wrong token",
      method: "GET",
      path: "/socket?token=wrong&page=guards-page",
      headers: () => upgrade,
      status: 401,
    },
    {
      name: "a page's socket from a foreign origin",
      method: "GET",
      path: `/socket?token=${encodeURIComponent(server().token)}&page=guards-page`,
      headers: () => ({ ...upgrade, Origin: "http://evil.example" }),
      status: 403,
    },
    {
      name: "a call from a foreign origin",
      method: "POST",
      path: version,
      headers: () => ({ ...json, "X-Mossgate-Token": server().token, "Origin": "http://evil.example" }),
      status: 403,
    },
    {
      name: "a call under a foreign host name",
      method: "POST",
      path: version,
      headers: () => ({ ...json, "X-Mossgate-Token": server().token, "Host": `evil.example:${server().port}` }),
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

  test("opens the page's socket for the page's token, and answers a call on it", async ({ page }) => {
    await page.goto(`${server().origin}/`);
    const answer = await page.evaluate(
      ({ token, port }) =>
        new Promise<string>((resolve, reject) => {
          const ws = new WebSocket(`ws://127.0.0.1:${port}/socket?token=${encodeURIComponent(token)}&page=guards-page`);
          ws.onmessage = (event) => {
            // Messages that waited together come as one array.
            const parsed = JSON.parse(String(event.data)) as unknown;
            const messages = (Array.isArray(parsed) ? parsed : [parsed]) as { reply?: number; value?: unknown }[];
            const message = messages.find((m) => m.reply === 1);
            if (message !== undefined) {
              resolve(String(message.value));
              ws.close();
            }
          };
          ws.onopen = () => ws.send("1 plugin:app|version\n{}");
          ws.onerror = () => reject(new Error("the socket was refused"));
        }),
      { token: server().token, port: server().port },
    );
    expect(answer).toBe("0.2.2");
  });
});
