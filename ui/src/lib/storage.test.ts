import { afterEach, describe, expect, it, vi } from "vitest";

import { readStored, readStoredText, writeStored, writeStoredText } from "./storage";

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (key: string) => map.get(key) ?? null,
    setItem: (key: string, value: string) => void map.set(key, value),
    map,
  };
}

describe("stored preferences", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("round-trips JSON values and reads defaults for missing or unparsable ones", () => {
    const store = memoryStorage({ "msgt.bad": "{not json", "msgt.pageSize": "50" });
    vi.stubGlobal("localStorage", store);
    expect(readStored("msgt.pageSize", 20)).toBe(50);
    expect(readStored("msgt.missing", 20)).toBe(20);
    expect(readStored("msgt.bad", "list")).toBe("list");
    writeStored("msgt.copilot.open", true);
    expect(store.map.get("msgt.copilot.open")).toBe("true");
    expect(readStored("msgt.copilot.open", false)).toBe(true);
    writeStoredText("update.skippedVersion", "0.3.0");
    expect(store.map.get("update.skippedVersion")).toBe("0.3.0");
    expect(readStoredText("update.skippedVersion")).toBe("0.3.0");
  });

  it("never fails when storage refuses to read or write", () => {
    const broken = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    };
    vi.stubGlobal("localStorage", broken);
    expect(readStored("msgt.viewMode", "list")).toBe("list");
    expect(readStoredText("update.skippedVersion")).toBeNull();
    expect(() => writeStored("msgt.viewMode", "json")).not.toThrow();
    expect(() => writeStoredText("update.skippedVersion", "1.0.0")).not.toThrow();
  });
});
