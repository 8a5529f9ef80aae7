/**
 * Preferences in the page's local storage. Values are stored as JSON text; a
 * missing, unreadable or unparsable value reads as the default, and a write
 * that fails (storage disabled or full) is dropped: preferences never stop
 * the interface.
 */

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

export function readStored<T>(key: string, fallback: T): T {
  try {
    const text = storage()?.getItem(key);
    if (text === null || text === undefined) return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeStored(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // A preference that cannot be kept is simply not kept.
  }
}

/** A bare text value (not JSON), for the keys that store plain text. */
export function readStoredText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStoredText(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // As above: dropped.
  }
}
