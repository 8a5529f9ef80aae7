import { deliverEnvelope } from "./callbacks";
import { BridgeError } from "./errors";

/**
 * The way into the back end. In the desktop window the page talks to the host
 * through a script-message handler; when the same page is served by the
 * loopback test host it talks HTTP. Callers never see which: they use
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

interface EventSourceLike {
  readonly readyState: number;
  onopen: ((this: EventSourceLike, ev: Event) => unknown) | null;
  onmessage: ((this: EventSourceLike, ev: MessageEvent) => unknown) | null;
  onerror: ((this: EventSourceLike, ev: Event) => unknown) | null;
  close(): void;
}

type EventSourceFactory = new (url: string) => EventSourceLike;
type FetchLike = (input: string, init: RequestInit) => Promise<Response>;

interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The globals the bridge reads; a parameter so that detection can be tested without a browser. */
export interface BridgeGlobals {
  webkit?: { messageHandlers?: { mossgate?: ScriptMessageHandler } };
  location: { hash: string; pathname: string; search: string };
  history: { state: unknown; replaceState(data: unknown, unused: string, url?: string): void };
  sessionStorage?: StorageLike;
  fetch: FetchLike;
  EventSource?: EventSourceFactory;
  __mossgate_deliver?: (envelope: unknown) => void;
}

const TOKEN_KEY = "mossgate.token";
const EVENT_SOURCE_CLOSED = 2;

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
  fetch: FetchLike;
  EventSource: EventSourceFactory | undefined;
  /** This page's name for the back end; a fresh one per page load when absent. */
  pageId?: string;
}

/** A random page id: 32 hex digits. */
export function newPageId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The back end's word on the page when its stream opens. */
function pageHello(value: unknown): { fresh: boolean } | undefined {
  if (typeof value !== "object" || value === null || !("page" in value)) return undefined;
  const page = (value as { page: unknown }).page;
  if (typeof page !== "object" || page === null) return undefined;
  return { fresh: (page as { fresh?: unknown }).fresh === true };
}

/**
 * The loopback host's door: one POST per call, and one server-sent event
 * stream per page for everything the back end sends on its own. The page
 * names itself in both, so that several pages on the same host each get
 * their own messages; the stream tells the number of the last message seen
 * when it comes back, so that nothing sent meanwhile is lost.
 */
export function createHttpDoor({ token, fetch, EventSource, pageId = newPageId() }: HttpDoorOptions): Door {
  let events: Promise<void> | undefined;
  let greeted = false;
  let lastSeen: string | undefined;
  const resetListeners = new Set<() => void>();

  function connect(): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      if (EventSource === undefined) {
        reject(new BridgeError("this browser cannot receive messages from the back end"));
        return;
      }
      // A new stream says what the last one saw; the browser does the same
      // by itself when it reconnects a stream.
      const last = lastSeen === undefined ? "" : `&last=${encodeURIComponent(lastSeen)}`;
      const source = new EventSource(
        `/events?token=${encodeURIComponent(token)}&page=${encodeURIComponent(pageId)}${last}`,
      );
      let opened = false;
      source.onopen = () => {
        opened = true;
        resolve();
      };
      source.onmessage = (event: MessageEvent) => {
        if (event.lastEventId) lastSeen = event.lastEventId;
        let envelope: unknown;
        try {
          envelope = JSON.parse(String(event.data));
        } catch {
          return; // not an envelope; nothing to route
        }
        const hello = pageHello(envelope);
        if (hello !== undefined) {
          // The first hello starts the page; a later fresh one means the
          // back end lost it while the stream was away.
          const reset = greeted && hello.fresh;
          greeted = true;
          if (reset) for (const listener of [...resetListeners]) listener();
          return;
        }
        deliverEnvelope(envelope);
      };
      source.onerror = () => {
        // The browser reconnects a dropped stream by itself; only a refused one
        // (wrong token, host gone) is final, and the next call tries afresh.
        if (source.readyState !== EVENT_SOURCE_CLOSED) return;
        source.close();
        events = undefined;
        if (!opened) reject(new BridgeError("the back end refused the event stream"));
      };
    });
  }

  return {
    kind: "http",
    async call(cmd, argsJson) {
      const response = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Mossgate-Token": token, "X-Mossgate-Page": pageId },
        body: argsJson,
      });
      const text = await response.text();
      if (response.status === 200) return text === "" ? null : parseJson(text);
      if (response.status === 400) {
        let rejection: unknown;
        try {
          rejection = JSON.parse(text);
        } catch {
          rejection = text;
        }
        throw rejection;
      }
      throw new BridgeError(`the back end refused the call (HTTP ${response.status})`, response.status);
    },
    openEvents() {
      events ??= connect();
      return events;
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
  return createHttpDoor({
    token: takeToken(globals),
    fetch: (input, init) => globals.fetch(input, init),
    EventSource: globals.EventSource,
  });
}
