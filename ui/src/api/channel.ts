import { transformCallback, unregisterCallback } from "./callbacks";
import { rethrowAsync } from "./errors";

/** What the back end sends on a channel: numbered messages, then one end marker. */
export type ChannelPayload<T> = { index: number; message: T } | { index: number; end: true };

function isChannelPayload(value: unknown): value is ChannelPayload<unknown> {
  if (typeof value !== "object" || value === null) return false;
  const index = (value as { index?: unknown }).index;
  return typeof index === "number" && Number.isInteger(index) && index >= 0 && ("message" in value || "end" in value);
}

const CHANNEL_PREFIX = "__CHANNEL__:";

/**
 * A per-call message stream from the back end, passed as an argument value of
 * a command. The transport may reorder messages, so each carries an index;
 * the channel hands them to `onmessage` strictly in index order, holding back
 * the ones that arrive early, and closes once every message before the end
 * marker has been handed over.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  #next = 0;
  #early = new Map<number, T>();
  #endIndex: number | undefined;
  #closed = false;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = transformCallback<unknown>((payload) => this.#receive(payload));
  }

  /** True once the end marker has been reached; no message is delivered after that. */
  get closed(): boolean {
    return this.#closed;
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }

  #receive(payload: unknown): void {
    if (this.#closed || !isChannelPayload(payload)) return;
    const { index } = payload;
    if ("end" in payload) {
      if (index <= this.#next) this.#close();
      else this.#endIndex = index;
      return;
    }
    // Repeats and anything at or past a known end are dropped.
    if (index < this.#next || this.#early.has(index)) return;
    if (this.#endIndex !== undefined && index >= this.#endIndex) return;
    if (index !== this.#next) {
      this.#early.set(index, payload.message as T);
      return;
    }
    this.#hand(payload.message as T);
    while (this.#early.has(this.#next)) {
      const message = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#hand(message);
    }
    if (this.#endIndex !== undefined && this.#next >= this.#endIndex) this.#close();
  }

  #hand(message: T): void {
    this.#next += 1;
    try {
      this.onmessage(message);
    } catch (error) {
      rethrowAsync(error);
    }
  }

  #close(): void {
    this.#closed = true;
    this.#early.clear();
    unregisterCallback(this.id);
  }
}

/**
 * Serialises command arguments to JSON text; channels become their
 * "__CHANNEL__:<id>" reference. Also reports whether a channel was among
 * them, since the page must be able to receive messages before such a call.
 */
export function serializeArgs(args: unknown): { json: string; hasChannel: boolean } {
  let hasChannel = false;
  const json = JSON.stringify(args ?? {}, function (this: Record<string, unknown>, key, value: unknown) {
    if (this[key] instanceof Channel) hasChannel = true;
    return value;
  });
  return { json, hasChannel };
}
