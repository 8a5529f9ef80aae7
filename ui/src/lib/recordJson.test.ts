import { describe, expect, it } from "vitest";

import { plainJson, recordJson } from "./values";

describe("the view record's plain form of a large document", () => {
  const doc = {
    _id: { $oid: "65f0a1b2c3d4e5f601234567" },
    text: "x".repeat(5_000_000),
    list: Array.from({ length: 1_000 }, (_, i) => i),
    wide: Object.fromEntries(Array.from({ length: 150 }, (_, i) => [`f${i}`, i])),
    bin: { $binary: { base64: "QUJD".repeat(10_000), subType: "00" } },
    small: { a: 1, s: "kept" },
  };

  it("keeps the first characters, items and fields, and says how many more there are", () => {
    const record = recordJson(doc) as Record<string, unknown>;
    expect(record["_id"]).toBe("ObjectId('65f0a1b2c3d4e5f601234567')");
    expect(record["text"]).toBe(`${"x".repeat(2_000)}…`);
    const list = record["list"] as unknown[];
    expect(list).toHaveLength(101);
    expect(list.at(-1)).toBe("… 900 more");
    const wide = record["wide"] as Record<string, unknown>;
    expect(Object.keys(wide)).toHaveLength(101);
    expect(wide["…"]).toBe("50 more fields");
    expect((record["bin"] as string).length).toBeLessThanOrEqual(2_001);
    expect(record["small"]).toEqual({ a: 1, s: "kept" });
    expect(JSON.stringify(record).length).toBeLessThan(10_000);
  });

  it("leaves a small document as its plain form", () => {
    const small = { _id: 1, n: { $numberLong: "9007199254740993" }, tags: ["a", "b"], at: null };
    expect(recordJson(small)).toEqual(plainJson(small));
  });
});
