import { deliverEnvelope } from "./callbacks";
import { BridgeError } from "./errors";

/**
 * The way into the back end. In the desktop window the page talks to the host
 * through a script-message handler; when the same page is served by the
 * loopback test host it talks over one WebSocket. Callers never see which: they use
 * `invoke`, `listen` and channels, and the bridge picks the door at start.
 */
export interface Door {
  readonly kind: "window" | "http";
  /** Sends one command with its serialised arguments; resolves to the result or rejects with the rejection value. */
  call(cmd: string, argsJson: string): Promise<unknown>;
  /** Resolves once messages from the back end can reach the page's callbacks. */
  openEvents(): Promise<void>;
  /**
   * Calls `listener` whenever the back end has started this page afresh (it
   * had lost the page, and with it the page's subscriptions); returns the
   * function that stops calling it.
   */
  onPageReset(listener: () => void): () => void;
}

/** The part of the window's message handler that the bridge uses. */
export interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

/** The part of the browser's WebSocket that the door uses. */
export interface WebSocketLike {
  readonly readyState: number;
  onopen: ((ev: Event) => unknown) | null;
  onmessage: ((ev: MessageEvent) => unknown) | null;
  onclose: ((ev: CloseEvent) => unknown) | null;
  onerror: ((ev: Event) => unknown) | null;
  send(data: string): void;
  close(): void;
}

export type WebSocketFactory = new (url: string) => WebSocketLike;

interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The globals the bridge reads; a parameter so that detection can be tested without a browser. */
export interface BridgeGlobals {
  webkit?: { messageHandlers?: { mossgate?: ScriptMessageHandler } };
  location: { hash: string; pathname: string; search: string; host?: string; protocol?: string };
  history: { state: unknown; replaceState(data: unknown, unused: string, url?: string): void };
  sessionStorage?: StorageLike;
  WebSocket?: WebSocketFactory;
  __mossgate_deliver?: (envelope: unknown) => void;
}

const TOKEN_KEY = "mossgate.token";
/** How long the door waits before it opens a dropped socket again. */
const REOPEN_MS = 1000;

function sessionStore(globals: BridgeGlobals): StorageLike | undefined {
  try {
    return globals.sessionStorage;
  } catch {
    return undefined; // storage refused by the browser
  }
}

/**
 * Takes the loopback host's token from the address ("#token=<token>"), keeps it
 * for reloads of this tab and removes it from the visible address. Without a
 * token in the address, the one kept earlier in this tab is used.
 */
export function takeToken(globals: BridgeGlobals): string {
  const store = sessionStore(globals);
  const fromHash = new URLSearchParams(globals.location.hash.replace(/^#/, "")).get("token");
  if (fromHash) {
    try {
      store?.setItem(TOKEN_KEY, fromHash);
    } catch {
      // Without storage the token lives in memory only; a reload then needs the address again.
    }
    const { pathname, search } = globals.location;
    globals.history.replaceState(globals.history.state, "", pathname + search);
    return fromHash;
  }
  try {
    return store?.getItem(TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new BridgeError(`malformed reply from the back end: ${text.slice(0, 200)}`);
  }
}

/** The desktop window's door: replies come back as {"ok", "value" | "error"} text. */
function createWindowDoor(handler: ScriptMessageHandler, globals: BridgeGlobals): Door {
  globals.__mossgate_deliver = (envelope: unknown) => {
    deliverEnvelope(envelope);
  };
  return {
    kind: "window",
    async call(cmd, argsJson) {
      // The call goes as text: the window then only copies it out of the
      // page, where an object would be turned into text on its main loop.
      const raw = await handler.postMessage(`{"cmd":${JSON.stringify(cmd)},"args":${argsJson}}`);
      const reply = typeof raw === "string" ? parseJson(raw) : raw;
      if (typeof reply === "object" && reply !== null && "ok" in reply) {
        const { ok } = reply as { ok: unknown };
        if (ok === true) return (reply as { value?: unknown }).value ?? null;
        if (ok === false) throw (reply as { error?: unknown }).error;
      }
      throw new BridgeError("malformed reply from the back end");
    },
    openEvents: () => Promise.resolve(),
    onPageReset: () => () => undefined,
  };
}

export interface HttpDoorOptions {
  token: string;
  /** The socket's address without its query: "ws://127.0.0.1:<port>/socket". */
  url: string;
  WebSocket: WebSocketFactory | undefined;
  /** This page's name for the back end; a fresh one per page load when absent. */
  pageId?: string;
  /** Runs `fn` after `ms`; a parameter so that tests need no real timers. */
  setTimeout?: (fn: () => void, ms: number) => unknown;
}

/** A random page id: 32 hex digits. */
export function newPageId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

/** What the back end sends on the socket, told apart. */
type Incoming =
  | { kind: "reply"; id: number; ok: boolean; value: unknown }
  | { kind: "hello"; fresh: boolean; key: string | undefined }
  | { kind: "ended" }
  | { kind: "message"; n: number | undefined; envelope: unknown };

function readIncoming(value: unknown): Incoming | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const message = value as Record<string, unknown>;
  if (typeof message.reply === "number") {
    const ok = message.ok === true;
    return { kind: "reply", id: message.reply, ok, value: ok ? (message.value ?? null) : message.error };
  }
  if (typeof message.page === "object" && message.page !== null) {
    const page = message.page as { fresh?: unknown; key?: unknown; ended?: unknown };
    if (page.ended !== undefined) return { kind: "ended" };
    return { kind: "hello", fresh: page.fresh === true, key: typeof page.key === "string" ? page.key : undefined };
  }
  return { kind: "message", n: typeof message.n === "number" ? message.n : undefined, envelope: value };
}

/**
 * The loopback host's door: one WebSocket per page carries the page's calls
 * and their answers, any number of them at once, and everything the back end
 * sends on its own. The page names itself in the socket's address, so that
 * several pages on the same host each get their own messages; a socket
 * opened again tells the number of the last message seen, so that nothing
 * sent meanwhile is lost, and the page's key (given in the first hello),
 * which proves that the socket is this page's own. Calls still unanswered
 * when a socket drops are rejected (the back end cancels them). A page that
 * the host pushed out to make room for a newer one is not opened again by
 * itself: its next call opens it afresh.
 */
export function createHttpDoor({
  token,
  url,
  WebSocket,
  pageId = newPageId(),
  setTimeout: later = (fn, ms) => globalThis.setTimeout(fn, ms),
}: HttpDoorOptions): Door {
  let socket: Promise<WebSocketLike> | undefined;
  let greeted = false;
  let pageKey: string | undefined;
  let pushedOut = false;
  let lastSeen: number | undefined;
  let nextCall = 0;
  let reopening = false;
  const pending = new Map<number, Pending>();
  const resetListeners = new Set<() => void>();

  function receive(data: unknown): void {
    let parsed: unknown;
    try {
      parsed = JSON.parse(String(data));
    } catch {
      return; // not a message; nothing to route
    }
    // Messages that waited together on the back end come as one array.
    if (Array.isArray(parsed)) for (const one of parsed) route(one);
    else route(parsed);
  }

  function route(parsed: unknown): void {
    const incoming = readIncoming(parsed);
    if (incoming === undefined) return;
    if (incoming.kind === "reply") {
      const call = pending.get(incoming.id);
      if (call === undefined) return;
      pending.delete(incoming.id);
      if (incoming.ok) call.resolve(incoming.value);
      else call.reject(incoming.value);
      return;
    }
    if (incoming.kind === "ended") {
      pushedOut = true;
      return;
    }
    if (incoming.kind === "hello") {
      if (incoming.key !== undefined) pageKey = incoming.key;
      // The first hello starts the page; a later fresh one means the back
      // end lost it while the socket was away (it numbers afresh).
      const reset = greeted && incoming.fresh;
      greeted = true;
      if (incoming.fresh) lastSeen = undefined;
      if (reset) for (const listener of [...resetListeners]) listener();
      return;
    }
    if (incoming.n !== undefined) lastSeen = incoming.n;
    deliverEnvelope(incoming.envelope);
  }

  function open(): Promise<WebSocketLike> {
    return new Promise<WebSocketLike>((resolve, reject) => {
      if (WebSocket === undefined) {
        reject(new BridgeError("this browser cannot talk to the back end"));
        return;
      }
      const key = pageKey === undefined ? "" : `&key=${encodeURIComponent(pageKey)}`;
      const last = lastSeen === undefined ? "" : `&last=${lastSeen}`;
      const ws = new WebSocket(
        `${url}?token=${encodeURIComponent(token)}&page=${encodeURIComponent(pageId)}${key}${last}`,
      );
      let opened = false;
      ws.onopen = () => {
        opened = true;
        resolve(ws);
      };
      ws.onmessage = (event: MessageEvent) => receive(event.data);
      ws.onerror = () => undefined; // the close that follows says the rest
      ws.onclose = () => {
        socket = undefined;
        const lost = [...pending.values()];
        pending.clear();
        for (const call of lost) call.reject(new BridgeError("the connection to the back end was lost"));
        if (!opened) {
          // Refused (wrong token, host gone): the next call tries afresh.
          reject(new BridgeError("the back end refused the connection"));
          return;
        }
        // A socket that was open comes back by itself, for the page's
        // events and channels; a page pushed out waits for its next call.
        if (pushedOut) {
          pushedOut = false;
          return;
        }
        if (!reopening) {
          reopening = true;
          later(() => {
            reopening = false;
            socket ??= open();
            socket.catch(() => undefined);
          }, REOPEN_MS);
        }
      };
    });
  }

  function connected(): Promise<WebSocketLike> {
    socket ??= open();
    return socket;
  }

  return {
    kind: "http",
    async call(cmd, argsJson) {
      const ws = await connected();
      const id = ++nextCall;
      return new Promise<unknown>((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          ws.send(`${id} ${cmd}\n${argsJson}`);
        } catch (error) {
          pending.delete(id);
          reject(error);
        }
      });
    },
    async openEvents() {
      await connected();
    },
    onPageReset(listener) {
      resetListeners.add(listener);
      return () => void resetListeners.delete(listener);
    },
  };
}

/** Picks the door for this page: the window's message handler when present, else the loopback host. */
export function detectDoor(globals: BridgeGlobals): Door {
  const handler = globals.webkit?.messageHandlers?.mossgate;
  if (handler !== undefined && typeof handler.postMessage === "function") {
    return createWindowDoor(handler, globals);
  }
  const { protocol, host } = globals.location;
  return createHttpDoor({
    token: takeToken(globals),
    url: `${protocol === "https:" ? "wss" : "ws"}://${host ?? ""}/socket`,
    WebSocket: globals.WebSocket,
  });
}
