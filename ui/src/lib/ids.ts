/** A random version 4 UUID from the page's cryptographic source: tab, toast and job ids. */
export function newId(): string {
  return crypto.randomUUID();
}
