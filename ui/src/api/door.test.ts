import { describe, expect, it } from "vitest";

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
    location: {
      hash: opts.hash ?? "",
      pathname: "/index.html",
      search: "?x=1",
      host: "127.0.0.1:9",
      protocol: "http:",
    },
    history: { state: { keep: true }, replaceState: (_d, _u, url) => void replaced.push(url) },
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

class FakeSocket {
  static made: FakeSocket[] = [];
  readyState = 0;
  onopen: ((ev: Event) => unknown) | null = null;
  onmessage: ((ev: MessageEvent) => unknown) | null = null;
  onclose: ((ev: CloseEvent) => unknown) | null = null;
  onerror: ((ev: Event) => unknown) | null = null;
  sent: string[] = [];
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  open() {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  receive(value: unknown) {
    this.onmessage?.(new MessageEvent("message", { data: typeof value === "string" ? value : JSON.stringify(value) }));
  }
  /** The id of the call sent `nth` (0 the first), and its text after the id. */
  call(nth: number): { id: number; rest: string } {
    const text = this.sent[nth]!;
    const space = text.indexOf(" ");
    return { id: Number(text.slice(0, space)), rest: text.slice(space + 1) };
  }
  send(data: string) {
    if (this.readyState !== 1) throw new Error("not open");
    this.sent.push(data);
  }
  close() {
    this.drop();
  }
  drop() {
    this.readyState = 3;
    this.onclose?.(new Event("close") as CloseEvent);
  }
}

function socketDoor() {
  FakeSocket.made = [];
  const timers: (() => void)[] = [];
  const door = createHttpDoor({
    token: "t&k",
    url: "ws://127.0.0.1:9/socket",
    WebSocket: FakeSocket,
    pageId: "page-0001",
    setTimeout: (fn) => timers.push(fn),
  });
  return { door, timers };
}

async function openedSocket(door: ReturnType<typeof socketDoor>["door"]) {
  const ready = door.openEvents();
  const socket = FakeSocket.made.at(-1)!;
  socket.open();
  await ready;
  return socket;
}

describe("HTTP door calls", () => {
  it("sends each call on the page's one socket and settles it by its answer, in any order", async () => {
    const { door } = socketDoor();
    const first = door.call("plugin:app|version", '{"a":1}');
    const second = door.call("find_documents", "{}");
    expect(FakeSocket.made).toHaveLength(1);
    const socket = FakeSocket.made[0]!;
    expect(socket.url).toBe("ws://127.0.0.1:9/socket?token=t%26k&page=page-0001");
    socket.open();
    await Promise.resolve();
    await Promise.resolve();
    expect(socket.sent).toHaveLength(2);
    const a = socket.call(0);
    const b = socket.call(1);
    expect(a.rest).toBe('plugin:app|version\n{"a":1}');
    expect(b.rest).toBe("find_documents\n{}");
    expect(a.id).not.toBe(b.id);
    // Many calls wait at once; the later one is answered first.
    socket.receive({ reply: b.id, ok: true, value: { docs: [] } });
    socket.receive({ reply: a.id, ok: true, value: "0.2.2" });
    await expect(second).resolves.toEqual({ docs: [] });
    await expect(first).resolves.toBe("0.2.2");
  });

  const outcomes: {
    name: string;
    answer: Record<string, unknown>;
    check: (p: Promise<unknown>) => Promise<unknown>;
  }[] = [
    { name: "a null result", answer: { ok: true, value: null }, check: (p) => expect(p).resolves.toBeNull() },
    { name: "no value", answer: { ok: true }, check: (p) => expect(p).resolves.toBeNull() },
    {
      name: "an error record",
      answer: { ok: false, error: { code: "call.busy", params: {}, detail: "too many calls are waiting" } },
      check: (p) => expect(p).rejects.toEqual({ code: "call.busy", params: {}, detail: "too many calls are waiting" }),
    },
    {
      name: "a text",
      answer: { ok: false, error: "Command nope not found" },
      check: (p) => expect(p).rejects.toBe("Command nope not found"),
    },
  ];
  it.each(outcomes)("handles $name", async ({ answer, check }) => {
    const { door } = socketDoor();
    const socket = await openedSocket(door);
    const call = door.call("c", "{}");
    await Promise.resolve();
    socket.receive({ reply: socket.call(0).id, ...answer });
    await check(call);
  });

  it("rejects the calls a dropped socket leaves unanswered and opens a new one", async () => {
    const { door, timers } = socketDoor();
    const socket = await openedSocket(door);
    const waiting = door.call("c", "{}");
    await Promise.resolve();
    socket.drop();
    await expect(waiting).rejects.toBeInstanceOf(BridgeError);
    expect(timers).toHaveLength(1);
    timers[0]!();
    expect(FakeSocket.made).toHaveLength(2);
  });

  it("reports a refused socket and tries again on the next call", async () => {
    const { door, timers } = socketDoor();
    const attempt = door.call("c", "{}");
    FakeSocket.made[0]!.drop();
    await expect(attempt).rejects.toBeInstanceOf(BridgeError);
    expect(timers).toHaveLength(0);
    const retry = door.call("c", "{}");
    expect(FakeSocket.made).toHaveLength(2);
    const socket = FakeSocket.made[1]!;
    socket.open();
    await Promise.resolve();
    await Promise.resolve();
    socket.receive({ reply: socket.call(0).id, ok: true, value: 1 });
    await expect(retry).resolves.toBe(1);
  });
});

describe("HTTP door messages", () => {
  it("routes the back end's messages to their callbacks", async () => {
    const { door } = socketDoor();
    const socket = await openedSocket(door);
    const seen: unknown[] = [];
    const id = transformCallback((p) => seen.push(p));
    socket.receive({ n: 1, callback: id, payload: { index: 0, message: "a" } });
    socket.receive("not json");
    socket.receive({ n: 2, callback: id, payload: 2 });
    expect(seen).toEqual([{ index: 0, message: "a" }, 2]);
    await door.openEvents();
    expect(FakeSocket.made).toHaveLength(1);
  });

  it("takes messages that waited together, in their order, answers among them", async () => {
    const { door, timers } = socketDoor();
    const socket = await openedSocket(door);
    const seen: unknown[] = [];
    const id = transformCallback((p) => seen.push(p));
    const answer = door.call("plugin:app|version", "{}");
    await Promise.resolve();
    await Promise.resolve();
    socket.receive([
      { n: 7, callback: id, payload: "a" },
      { reply: socket.call(0).id, ok: true, value: "0.2.2" },
      "not a message",
      { n: 8, callback: id, payload: "b" },
    ]);
    expect(seen).toEqual(["a", "b"]);
    await expect(answer).resolves.toBe("0.2.2");
    // The batch's last number is the last seen: a new socket asks after it.
    socket.drop();
    timers[0]!();
    expect(FakeSocket.made[1]!.url).toBe("ws://127.0.0.1:9/socket?token=t%26k&page=page-0001&last=8");
  });

  it("asks for what it missed on a new socket, and hears when the page was started afresh", async () => {
    const { door, timers } = socketDoor();
    let resets = 0;
    const stop = door.onPageReset(() => (resets += 1));
    const socket = await openedSocket(door);
    socket.receive({ page: { id: "page-0001", fresh: true } });
    expect(resets).toBe(0); // the page's first start
    socket.receive({ n: 41, callback: 999, payload: 1 });
    // The socket came back and the page had been kept.
    socket.receive({ page: { id: "page-0001", fresh: false } });
    expect(resets).toBe(0);
    socket.receive({ n: 42, callback: 999, payload: 1 });
    socket.drop();
    timers[0]!();
    expect(FakeSocket.made[1]!.url).toBe("ws://127.0.0.1:9/socket?token=t%26k&page=page-0001&last=42");
    const again = FakeSocket.made[1]!;
    again.open();
    // Back too late: the back end started the page afresh, numbering anew.
    again.receive({ page: { id: "page-0001", fresh: true } });
    expect(resets).toBe(1);
    stop();
    again.receive({ page: { id: "page-0001", fresh: true } });
    expect(resets).toBe(1);
    again.drop();
    timers[1]!();
    expect(FakeSocket.made[2]!.url).toBe("ws://127.0.0.1:9/socket?token=t%26k&page=page-0001");
  });

  it("proves the page is its own with the key of its hello, a new key after a fresh start", async () => {
    const { door, timers } = socketDoor();
    const socket = await openedSocket(door);
    socket.receive({ page: { id: "page-0001", fresh: true, key: "k&1" } });
    socket.receive({ n: 3, callback: 999, payload: 1 });
    socket.drop();
    timers[0]!();
    expect(FakeSocket.made[1]!.url).toBe("ws://127.0.0.1:9/socket?token=t%26k&page=page-0001&key=k%261&last=3");
    const again = FakeSocket.made[1]!;
    again.open();
    again.receive({ page: { id: "page-0001", fresh: true, key: "k2" } });
    again.drop();
    timers[1]!();
    expect(FakeSocket.made[2]!.url).toBe("ws://127.0.0.1:9/socket?token=t%26k&page=page-0001&key=k2");
  });

  it("waits for its next call when the host pushed the page out for a newer one", async () => {
    const { door, timers } = socketDoor();
    const socket = await openedSocket(door);
    socket.receive({ page: { id: "page-0001", fresh: true, key: "k1" } });
    socket.receive({ page: { id: "page-0001", ended: "tooManyPages" } });
    socket.drop();
    expect(timers).toHaveLength(0);
    const call = door.call("quick", "{}");
    const next = FakeSocket.made[1]!;
    next.open();
    await Promise.resolve();
    await Promise.resolve();
    next.receive({ reply: next.call(0).id, ok: true, value: 1 });
    await expect(call).resolves.toBe(1);
    // Opened as before: the key and what it saw, which the host judges.
    expect(next.url).toBe("ws://127.0.0.1:9/socket?token=t%26k&page=page-0001&key=k1");
  });

  it("names each page load anew", () => {
    const ids = new Set([newPageId(), newPageId()]);
    expect(ids.size).toBe(2);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{32}$/);
  });

  it("fails clearly where the browser has no WebSocket", async () => {
    const d = createHttpDoor({ token: "t", url: "ws://x/socket", WebSocket: undefined });
    await expect(d.openEvents()).rejects.toBeInstanceOf(BridgeError);
    await expect(d.call("c", "{}")).rejects.toBeInstanceOf(BridgeError);
  });
});
