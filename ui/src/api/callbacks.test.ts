import { afterEach, describe, expect, it, vi } from "vitest";

import { deliverEnvelope, hasCallback, transformCallback, unregisterCallback } from "./callbacks";

describe("envelope routing", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("routes each envelope to the callback registered under its number", () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const idA = transformCallback((p) => a.push(p));
    const idB = transformCallback((p) => b.push(p));
    expect(idB).toBeGreaterThan(idA);
    expect(deliverEnvelope({ callback: idB, payload: { x: 1 } })).toBe(true);
    expect(deliverEnvelope({ callback: idA, payload: null })).toBe(true);
    expect(deliverEnvelope({ callback: idB, payload: [2] })).toBe(true);
    expect(a).toEqual([null]);
    expect(b).toEqual([{ x: 1 }, [2]]);
  });

  it("drops a once callback after its first call and any unregistered one", () => {
    const seen: unknown[] = [];
    const once = transformCallback((p) => seen.push(p), true);
    const kept = transformCallback((p) => seen.push(p));
    expect(deliverEnvelope({ callback: once, payload: 1 })).toBe(true);
    expect(deliverEnvelope({ callback: once, payload: 2 })).toBe(false);
    unregisterCallback(kept);
    expect(hasCallback(kept)).toBe(false);
    expect(deliverEnvelope({ callback: kept, payload: 3 })).toBe(false);
    expect(seen).toEqual([1]);
  });

  it.each([
    ["null", null],
    ["a text", '{"callback":1,"payload":2}'],
    ["no payload", { callback: 1 }],
    ["a callback that is a text", { callback: "1", payload: 0 }],
    ["a fractional callback", { callback: 1.5, payload: 0 }],
    ["an unknown callback", { callback: 9_999_999, payload: 0 }],
  ])("ignores %s", (_name, envelope) => {
    expect(deliverEnvelope(envelope)).toBe(false);
  });

  it("keeps routing after a callback throws, and reports the exception later", () => {
    vi.useFakeTimers();
    const seen: unknown[] = [];
    const bad = transformCallback(() => {
      throw new Error("listener broke");
    });
    const good = transformCallback((p) => seen.push(p));
    expect(deliverEnvelope({ callback: bad, payload: 1 })).toBe(true);
    expect(deliverEnvelope({ callback: good, payload: 2 })).toBe(true);
    expect(seen).toEqual([2]);
    expect(() => vi.runAllTimers()).toThrow("listener broke");
  });
});
