import { rethrowAsync } from "./errors";

/**
 * Numbered callbacks that the back end addresses by id. Event listeners and
 * channels register here; the door hands every envelope the back end sends
 * to `deliverEnvelope`, which routes it by number.
 */

export interface Envelope {
  callback: number;
  payload: unknown;
}

type Callback = (payload: unknown) => void;

const registry = new Map<number, Callback>();
let lastId = 0;

/** Registers `fn` and returns its id; a `once` callback is removed after its first call. */
export function transformCallback<T>(fn: (payload: T) => void, once = false): number {
  const id = ++lastId;
  registry.set(id, (payload) => {
    if (once) registry.delete(id);
    fn(payload as T);
  });
  return id;
}

export function unregisterCallback(id: number): void {
  registry.delete(id);
}

export function hasCallback(id: number): boolean {
  return registry.has(id);
}

function isEnvelope(value: unknown): value is Envelope {
  if (typeof value !== "object" || value === null) return false;
  const callback = (value as { callback?: unknown }).callback;
  return typeof callback === "number" && Number.isInteger(callback) && "payload" in value;
}

/**
 * Hands an envelope to its callback. Returns false for a malformed envelope or
 * an id that is no longer registered (a listener removed while messages for
 * it were in flight). A throwing callback does not stop later deliveries.
 */
export function deliverEnvelope(value: unknown): boolean {
  if (!isEnvelope(value)) return false;
  const fn = registry.get(value.callback);
  if (fn === undefined) return false;
  try {
    fn(value.payload);
  } catch (error) {
    rethrowAsync(error);
  }
  return true;
}
