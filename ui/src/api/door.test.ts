import { describe, expect, it, vi } from "vitest";

import { transformCallback } from "./callbacks";
import {
  type BridgeGlobals,
  createHttpDoor,
  detectDoor,
  newPageId,
  type ScriptMessageHandler,
  takeToken,
} from "./door";
import { BridgeError, isAppError } from "./errors";

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

function globalsFor(opts: {
  hash?: string;
  storage?: BridgeGlobals["sessionStorage"];
  webkit?: BridgeGlobals["webkit"];
}) {
  const replaced: (string | undefined)[] = [];
  const globals: BridgeGlobals = {
    location: { hash: opts.hash ?? "", pathname: "/index.html", search: "?x=1" },
    history: { state: { keep: true }, replaceState: (_d, _u, url) => void replaced.push(url) },
    fetch: () => Promise.reject(new Error("no network in this test")),
    ...(opts.storage === undefined ? {} : { sessionStorage: opts.storage }),
    ...(opts.webkit === undefined ? {} : { webkit: opts.webkit }),
  };
  return { globals, replaced };
}

describe("token handling", () => {
  it("takes the token from the address, keeps it for the tab and hides it", () => {
    const storage = memoryStorage();
    const { globals, replaced } = globalsFor({ hash: "#token=a1b2%2Bc", storage });
    expect(takeToken(globals)).toBe("a1b2+c");
    expect(storage.data.get("mossgate.token")).toBe("a1b2+c");
    expect(replaced).toEqual(["/index.html?x=1"]);
  });

  it("uses the kept token after a reload without a hash", () => {
    const { globals, replaced } = globalsFor({ storage: memoryStorage({ "mossgate.token": "kept" }) });
    expect(takeToken(globals)).toBe("kept");
    expect(replaced).toEqual([]);
  });

  it("prefers a fresh token in the address over the kept one", () => {
    const storage = memoryStorage({ "mossgate.token": "old" });
    const { globals } = globalsFor({ hash: "#token=new", storage });
    expect(takeToken(globals)).toBe("new");
    expect(storage.data.get("mossgate.token")).toBe("new");
  });

  it("works when storage refuses every access", () => {
    const refusing = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    };
    expect(takeToken(globalsFor({ hash: "#token=t", storage: refusing }).globals)).toBe("t");
    expect(takeToken(globalsFor({ storage: refusing }).globals)).toBe("");
  });

  it.each([["#"], ["#other=1"], ["#token="], [""]])("finds no token in %j", (hash) => {
    const { globals, replaced } = globalsFor({ hash, storage: memoryStorage() });
    expect(takeToken(globals)).toBe("");
    expect(replaced).toEqual([]);
  });
});

describe("door detection", () => {
  it("uses the window's message handler when the host provides one", async () => {
    const posted: unknown[] = [];
    const handler: ScriptMessageHandler = {
      postMessage: (m) => {
        posted.push(m);
        return Promise.resolve('{"ok":true,"value":"0.2.2"}');
      },
    };
    const { globals, replaced } = globalsFor({ hash: "#token=t", webkit: { messageHandlers: { mossgate: handler } } });
    const door = detectDoor(globals);
    expect(door.kind).toBe("window");
    expect(replaced).toEqual([]); // the window has no token to hide
    await expect(door.call("plugin:app|version", "{}")).resolves.toBe("0.2.2");
    // The call is posted as its text, arguments as the caller wrote them.
    expect(posted).toEqual(['{"cmd":"plugin:app|version","args":{}}']);
    await door.call("ai_set_view", '{"view":{"b":1,"a":[2]}}');
    expect(posted[1]).toBe('{"cmd":"ai_set_view","args":{"view":{"b":1,"a":[2]}}}');
  });

  it.each([
    ["no webkit", undefined],
    ["other handlers only", { messageHandlers: {} }],
    ["a handler without postMessage", { messageHandlers: { mossgate: {} as ScriptMessageHandler } }],
  ])("falls back to the loopback host with %s", (_name, webkit) => {
    const { globals } = globalsFor({ hash: "#token=t", storage: memoryStorage(), ...(webkit ? { webkit } : {}) });
    expect(detectDoor(globals).kind).toBe("http");
  });
});

describe("window door", () => {
  function windowDoor(reply: unknown) {
    const handler: ScriptMessageHandler = { postMessage: () => Promise.resolve(reply) };
    const { globals } = globalsFor({ webkit: { messageHandlers: { mossgate: handler } } });
    return { door: detectDoor(globals), globals };
  }

  it("rejects with the error record as sent", async () => {
    const error = { code: "vault.locked", params: {}, detail: null };
    const { door } = windowDoor(JSON.stringify({ ok: false, error }));
    const rejection: unknown = await door.call("vault_lock", "{}").catch((e: unknown) => e);
    expect(rejection).toEqual(error);
    expect(isAppError(rejection)).toBe(true);
  });

  it("rejects with the dispatcher's text as a plain failure", async () => {
    const { door } = windowDoor('{"ok":false,"error":"Command nope not found"}');
    await expect(door.call("nope", "{}")).rejects.toBe("Command nope not found");
  });

  it.each([
    ["not JSON", "<html>"],
    ["no ok field", '{"value":1}'],
    ["nothing", undefined],
  ])("rejects a malformed reply (%s) with a bridge error", async (_name, reply) => {
    const { door } = windowDoor(reply);
    await expect(door.call("x", "{}")).rejects.toBeInstanceOf(BridgeError);
  });

  it("resolves null results and installs the delivery function", async () => {
    const { door, globals } = windowDoor('{"ok":true,"value":null}');
    await expect(door.call("plugin:event|unlisten", "{}")).resolves.toBeNull();
    await expect(door.openEvents()).resolves.toBeUndefined();
    const seen: unknown[] = [];
    const id = transformCallback((p) => seen.push(p));
    globals.__mossgate_deliver?.({ callback: id, payload: { event: "perf-tick", id: 1, payload: 5 } });
    expect(seen).toEqual([{ event: "perf-tick", id: 1, payload: 5 }]);
  });
});

function reply(status: number, body: string) {
  return Promise.resolve(new Response(body, { status, headers: { "Content-Type": "application/json" } }));
}

describe("HTTP door calls", () => {
  it("posts the arguments to the percent-encoded command with the token", async () => {
    const fetch = vi.fn((_url: string, _init: RequestInit) => reply(200, '"0.2.2"'));
    const door = createHttpDoor({ token: "tok en", fetch, EventSource: undefined, pageId: "page-0001" });
    await expect(door.call("plugin:app|version", '{"a":1}')).resolves.toBe("0.2.2");
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe("/ipc/plugin%3Aapp%7Cversion");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({
      "Content-Type": "application/json",
      "X-Mossgate-Token": "tok en",
      "X-Mossgate-Page": "page-0001",
    });
    expect(init.body).toBe('{"a":1}');
  });

  it.each([
    ["a slash and spaces", "a/b c", "/ipc/a%2Fb%20c"],
    ["a question mark and hash", "x?y#z", "/ipc/x%3Fy%23z"],
    ["a plain name", "update_check", "/ipc/update_check"],
  ])("keeps a name with %s in one path segment", async (_name, cmd, url) => {
    const fetch = vi.fn((_u: string, _i: RequestInit) => reply(200, "null"));
    await createHttpDoor({ token: "t", fetch, EventSource: undefined }).call(cmd, "{}");
    expect(fetch.mock.calls[0]![0]).toBe(url);
  });

  const outcomes: { name: string; status: number; body: string; check: (p: Promise<unknown>) => Promise<unknown> }[] = [
    {
      name: "200 with a document",
      status: 200,
      body: '{"current":"0.2.2"}',
      check: (p) => expect(p).resolves.toEqual({ current: "0.2.2" }),
    },
    { name: "200 with null", status: 200, body: "null", check: (p) => expect(p).resolves.toBeNull() },
    { name: "200 with nothing", status: 200, body: "", check: (p) => expect(p).resolves.toBeNull() },
    {
      name: "400 with an error record",
      status: 400,
      body: '{"code":"parse.expectedChar","params":{"line":"1","col":"2"},"detail":null}',
      check: (p) =>
        expect(p).rejects.toEqual({ code: "parse.expectedChar", params: { line: "1", col: "2" }, detail: null }),
    },
    {
      name: "400 with a text",
      status: 400,
      body: '"Command nope not found"',
      check: (p) => expect(p).rejects.toBe("Command nope not found"),
    },
    { name: "400 that is not JSON", status: 400, body: "bad", check: (p) => expect(p).rejects.toBe("bad") },
    {
      name: "200 that is not JSON",
      status: 200,
      body: "<html>",
      check: (p) => expect(p).rejects.toBeInstanceOf(BridgeError),
    },
    {
      name: "401",
      status: 401,
      body: "",
      check: (p) => expect(p).rejects.toMatchObject({ name: "BridgeError", status: 401 }),
    },
    { name: "403", status: 403, body: "forbidden", check: (p) => expect(p).rejects.toMatchObject({ status: 403 }) },
    { name: "500", status: 500, body: "", check: (p) => expect(p).rejects.toMatchObject({ status: 500 }) },
  ];
  it.each(outcomes)("handles $name", async ({ status, body, check }) => {
    const door = createHttpDoor({ token: "t", fetch: () => reply(status, body), EventSource: undefined });
    await check(door.call("c", "{}"));
  });

  it("passes a network failure through", async () => {
    const door = createHttpDoor({
      token: "t",
      fetch: () => Promise.reject(new TypeError("Failed to fetch")),
      EventSource: undefined,
    });
    await expect(door.call("c", "{}")).rejects.toThrow("Failed to fetch");
  });
});

class FakeEventSource {
  static made: FakeEventSource[] = [];
  readyState = 0;
  onopen: ((ev: Event) => unknown) | null = null;
  onmessage: ((ev: MessageEvent) => unknown) | null = null;
  onerror: ((ev: Event) => unknown) | null = null;
  closed = false;
  constructor(readonly url: string) {
    FakeEventSource.made.push(this);
  }
  open() {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  send(data: string, lastEventId = "") {
    this.onmessage?.(new MessageEvent("message", { data, lastEventId }));
  }
  fail(final: boolean) {
    this.readyState = final ? 2 : 0;
    this.onerror?.(new Event("error"));
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
}

describe("HTTP door events", () => {
  function door() {
    FakeEventSource.made = [];
    return createHttpDoor({
      token: "t&k",
      fetch: () => reply(200, "null"),
      EventSource: FakeEventSource,
      pageId: "page-0001",
    });
  }

  it("opens one stream, waits for it, and routes its envelopes", async () => {
    const d = door();
    let opened = false;
    const first = d.openEvents().then(() => (opened = true));
    const second = d.openEvents();
    expect(FakeEventSource.made).toHaveLength(1);
    const source = FakeEventSource.made[0]!;
    expect(source.url).toBe("/events?token=t%26k&page=page-0001");
    await Promise.resolve();
    expect(opened).toBe(false);
    source.fail(false); // a transient error is retried by the browser, not reported
    source.open();
    await Promise.all([first, second]);
    expect(opened).toBe(true);

    const seen: unknown[] = [];
    const id = transformCallback((p) => seen.push(p));
    source.send(JSON.stringify({ callback: id, payload: { index: 0, message: "a" } }));
    source.send("not json");
    source.send(JSON.stringify({ callback: id, payload: 2 }));
    expect(seen).toEqual([{ index: 0, message: "a" }, 2]);
    await d.openEvents();
    expect(FakeEventSource.made).toHaveLength(1);
  });

  it("reports a refused stream and tries again on the next call", async () => {
    const d = door();
    const attempt = d.openEvents();
    FakeEventSource.made[0]!.fail(true);
    await expect(attempt).rejects.toBeInstanceOf(BridgeError);
    expect(FakeEventSource.made[0]!.closed).toBe(true);
    const retry = d.openEvents();
    expect(FakeEventSource.made).toHaveLength(2);
    FakeEventSource.made[1]!.open();
    await expect(retry).resolves.toBeUndefined();
  });

  it("reconnects after an open stream is closed for good", async () => {
    const d = door();
    const attempt = d.openEvents();
    FakeEventSource.made[0]!.open();
    await attempt;
    FakeEventSource.made[0]!.fail(true);
    void d.openEvents();
    expect(FakeEventSource.made).toHaveLength(2);
  });

  it("asks for what it missed after a new stream, and hears when the page was started afresh", async () => {
    const d = door();
    let resets = 0;
    const stop = d.onPageReset(() => (resets += 1));
    const attempt = d.openEvents();
    const source = FakeEventSource.made[0]!;
    source.open();
    await attempt;
    source.send(JSON.stringify({ page: { id: "page-0001", fresh: true } }));
    expect(resets).toBe(0); // the page's first start
    source.send(JSON.stringify({ callback: 999, payload: 1 }), "41");
    // The browser reconnected the stream and the page had been kept.
    source.send(JSON.stringify({ page: { id: "page-0001", fresh: false } }));
    expect(resets).toBe(0);
    // Reconnected too late: the back end started the page afresh.
    source.send(JSON.stringify({ page: { id: "page-0001", fresh: true } }));
    expect(resets).toBe(1);
    stop();
    source.send(JSON.stringify({ page: { id: "page-0001", fresh: true } }));
    expect(resets).toBe(1);
    // A stream refused for good is made anew, naming the last message seen.
    source.fail(true);
    void d.openEvents();
    expect(FakeEventSource.made[1]!.url).toBe("/events?token=t%26k&page=page-0001&last=41");
  });

  it("names each page load anew", () => {
    const ids = new Set([newPageId(), newPageId()]);
    expect(ids.size).toBe(2);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{32}$/);
  });

  it("fails clearly where the browser has no event streams", async () => {
    const d = createHttpDoor({ token: "t", fetch: () => reply(200, "null"), EventSource: undefined });
    await expect(d.openEvents()).rejects.toBeInstanceOf(BridgeError);
  });
});
