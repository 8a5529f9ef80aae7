import { expect, test } from "@playwright/test";

import { rawRequest, server } from "./server";

test.describe("loopback host guards", () => {
  const version = "/ipc/plugin%3Aapp%7Cversion";
  const json = { "Content-Type": "application/json" };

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

  test("opens the event stream for the page's token", async () => {
    const reply = await rawRequest("GET", `/events?token=${encodeURIComponent(server().token)}&page=guards-page`, {});
    expect(reply.status).toBe(200);
    expect(reply.body).toMatch(/^retry: \d+\n: ready\n/);
  });
});
