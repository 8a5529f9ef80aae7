import { describe, expect, it } from "vitest";

import { fieldInsertText, learnedFieldNames, learnFieldNames } from "./fieldNames";
import { CONSTRUCTORS, KEYWORDS, OPERATORS } from "./vocabulary";

describe("learned field names", () => {
  it("walks down to four keys and stops at operators, wrappers and arrays", () => {
    learnFieldNames("db.deep", [
      { a: { b: { c: { d: { e: 1 } } } } },
      { x: 1, $set: { y: 1 }, z: 2 },
      { id: { $oid: "65a1b2c3d4e5f60718293a4b" }, tags: [{ t: 1 }], n: null },
    ]);
    expect(learnedFieldNames("db.deep")).toEqual(["a", "a.b", "a.b.c", "a.b.c.d", "id", "n", "tags", "x"]);
  });

  it("reads at most 200 documents, only grows, and keeps collections apart", () => {
    const docs = Array.from({ length: 201 }, (_, i) => ({ [`f${i}`]: i }));
    learnFieldNames("db.many", docs);
    expect(learnedFieldNames("db.many")).toHaveLength(200);
    expect(learnedFieldNames("db.many")).not.toContain("f200");
    learnFieldNames("db.many", [{}]);
    expect(learnedFieldNames("db.many")).toHaveLength(200);
    expect(learnedFieldNames("db.unknown")).toEqual([]);
  });

  it("sorts in code-unit order", () => {
    learnFieldNames("db.order", [{ b: 1, B: 1, a: 1, _z: 1 }]);
    expect(learnedFieldNames("db.order")).toEqual(["B", "_z", "a", "b"]);
  });

  it.each([
    ["age", "age"],
    ["$age", "$age"],
    ["user.name", '"user.name"'],
    ["first name", '"first name"'],
    ["1st", '"1st"'],
  ])("inserts %s as %s", (path, text) => {
    expect(fieldInsertText(path)).toBe(text);
  });
});

describe("vocabulary", () => {
  it("has 115 distinct operators, 13 constructors and 7 keywords", () => {
    expect(OPERATORS).toHaveLength(115);
    expect(new Set(OPERATORS).size).toBe(115);
    expect(OPERATORS.slice(0, 2)).toEqual(["$eq", "$ne"]);
    expect(CONSTRUCTORS).toHaveLength(13);
    expect(KEYWORDS).toHaveLength(7);
  });
});
