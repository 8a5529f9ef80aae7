import { describe, expect, it } from "vitest";

import {
  bsonTypeName,
  inlineValueText,
  plainJson,
  shellListText,
  shellText,
  slashFormReadsBack,
  typeClass,
  valueText,
  withoutId,
} from "./values";

const uuidBinary = { $binary: { base64: "EjRWeJASNFZ4kBI0VniQEg==", subType: "04" } };

describe("type, display, one-line and shell texts of scalars", () => {
  const cases: [string, unknown, string, string, string, string][] = [
    // label, value, type, display, one-line, shell
    ["plain integer", 5, "Int32", "5", "5", "5"],
    ["canonical Int32", { $numberInt: "5" }, "Int32", "5", "5", "5"],
    ["plain double", 2.5, "Double", "2.5", "2.5", "2.5"],
    ["canonical whole double", { $numberDouble: "2.0" }, "Double", "2.0", "2.0", "2.0"],
    ["whole double without a point", { $numberDouble: "2" }, "Double", "2", "2", "2.0"],
    ["infinite double", { $numberDouble: "Infinity" }, "Double", "Infinity", "Infinity", "Infinity"],
    ["relaxed whole double", 2.0, "Int32", "2", "2", "2"],
    [
      "Int64",
      { $numberLong: "9007199254740993" },
      "Int64",
      "9007199254740993",
      "9007199254740993",
      'NumberLong("9007199254740993")',
    ],
    ["Decimal128", { $numberDecimal: "1.10" }, "Decimal128", "1.10", "1.10", 'NumberDecimal("1.10")'],
    [
      "ObjectId",
      { $oid: "65a1b2c3d4e5f60718293a4b" },
      "ObjectId",
      "65a1b2c3d4e5f60718293a4b",
      "ObjectId('65a1b2c3d4e5f60718293a4b')",
      'ObjectId("65a1b2c3d4e5f60718293a4b")',
    ],
    [
      "relaxed date",
      { $date: "2024-01-15T10:00:00Z" },
      "Date",
      "2024-01-15T10:00:00.000Z",
      "2024-01-15T10:00:00.000Z",
      'ISODate("2024-01-15T10:00:00.000Z")',
    ],
    [
      "canonical date",
      { $date: { $numberLong: "1705312800000" } },
      "Date",
      "2024-01-15T10:00:00.000Z",
      "2024-01-15T10:00:00.000Z",
      'ISODate("2024-01-15T10:00:00.000Z")',
    ],
    ["date that is no date", { $date: "soon" }, "Date", "NaN", "NaN", 'ISODate("NaN")'],
    [
      "string with markup",
      "<img src=x onerror=alert(1)>",
      "String",
      "<img src=x onerror=alert(1)>",
      '"<img src=x onerror=alert(1)>"',
      '"<img src=x onerror=alert(1)>"',
    ],
    ["boolean", true, "Boolean", "true", "true", "true"],
    ["null", null, "Null", "null", "null", "null"],
    ["undefined", { $undefined: true }, "Undefined", "undefined", "undefined", "null"],
    [
      "UUID as binary 04",
      uuidBinary,
      "UUID",
      "12345678-9012-3456-7890-123456789012",
      "UUID('12345678-9012-3456-7890-123456789012')",
      'UUID("12345678-9012-3456-7890-123456789012")',
    ],
    [
      "UUID text",
      { $uuid: "12345678-9012-3456-7890-123456789012" },
      "UUID",
      "12345678-9012-3456-7890-123456789012",
      "UUID('12345678-9012-3456-7890-123456789012')",
      'UUID("12345678-9012-3456-7890-123456789012")',
    ],
    [
      "binary",
      { $binary: { base64: "AAECAwQFBgcICQoLDA0ODxAREhM=", subType: "00" } },
      "Binary",
      "Binary(00, AAECAwQFBgcICQoLDA0ODxAR…)",
      "Binary(00, AAECAwQFBgcICQoLDA0ODxAR…)",
      'BinData(0, "AAECAwQFBgcICQoLDA0ODxAREhM=")',
    ],
    [
      "binary sub-type 80",
      { $binary: { base64: "AA==", subType: "80" } },
      "Binary",
      "Binary(80, AA==)",
      "Binary(80, AA==)",
      'BinData(128, "AA==")',
    ],
    ["regex", { $regularExpression: { pattern: "^ab", options: "i" } }, "RegExp", "/^ab/i", "/^ab/i", "/^ab/i"],
    [
      "timestamp",
      { $timestamp: { t: 1700000000, i: 3 } },
      "Timestamp",
      "Timestamp(1700000000, 3)",
      "Timestamp(1700000000, 3)",
      "Timestamp(1700000000, 3)",
    ],
    ["min key", { $minKey: 1 }, "MinKey", "MinKey", "MinKey", "MinKey()"],
    ["max key", { $maxKey: 1 }, "MaxKey", "MaxKey", "MaxKey", "MaxKey()"],
    ["symbol", { $symbol: "s" }, "Symbol", "s", "s", '"s"'],
    ["code", { $code: "function(){}" }, "JavaScript", "function(){}", "function(){}", '"function(){}"'],
  ];
  it.each(cases)("%s", (_label, value, type, display, inline, shell) => {
    expect(bsonTypeName(value)).toBe(type);
    expect(valueText(value)).toBe(display);
    expect(inlineValueText(value)).toBe(inline);
    expect(shellText(value)).toBe(shell);
  });

  it.each([
    [{ $foo: 1 }, "Document"],
    [{ $oid: "a", b: 1, c: 2 }, "Document"],
    [{ a: 1 }, "Document"],
    [[1, 2], "Array"],
  ])("types %j as %s", (value, type) => {
    expect(bsonTypeName(value)).toBe(type);
  });
});

describe("regular expressions are written in a form that reads back", () => {
  it.each([
    ["a/b", 'RegExp("a/b", "")'],
    ["a\\/b", "/a\\/b/"],
    ["", 'RegExp("", "i")'],
    ["line\nbreak", 'RegExp("line\\nbreak", "")'],
    ["a\\\\/b", 'RegExp("a\\\\\\\\/b", "")'],
    ["ends\\", 'RegExp("ends\\\\", "")'],
    ["ends\\\\", "/ends\\\\/"],
  ])("pattern %j", (pattern, expected) => {
    const options = pattern === "" ? "i" : "";
    const shell = shellText({ $regularExpression: { pattern, options } });
    expect(shell).toBe(expected.startsWith("/") ? `${expected}${options}` : expected);
    expect(slashFormReadsBack(pattern)).toBe(expected.startsWith("/"));
  });
});

describe("containers in shell syntax", () => {
  it("keeps short scalar arrays on one line and breaks arrays of containers", () => {
    expect(shellText([1, 2, 3])).toBe("[1, 2, 3]");
    expect(shellText([{ a: 1 }])).toBe("[\n  {\n    a: 1\n  }\n]");
    const long = Array.from({ length: 30 }, (_, i) => i * 1000);
    expect(shellText(long).split("\n").length).toBe(32);
  });

  it("writes keys bare or quoted and nests with two spaces", () => {
    const doc = { "_id": { $oid: "65a1b2c3d4e5f60718293a4b" }, "first name": "Ann", "$set": { "a.b": [] }, "e": {} };
    expect(shellText(doc)).toBe(
      '{\n  _id: ObjectId("65a1b2c3d4e5f60718293a4b"),\n  "first name": "Ann",\n  $set: {\n    "a.b": []\n  },\n  e: {}\n}',
    );
  });

  it("writes a list of documents at level one", () => {
    expect(shellListText([])).toBe("[]");
    expect(shellListText([{ a: 1 }, { b: [2] }])).toBe("[\n  {\n    a: 1\n  },\n  {\n    b: [2]\n  }\n]");
  });

  it("keeps the types of a canonical document when written for the editor", () => {
    const doc = {
      _id: { $oid: "65a1b2c3d4e5f60718293a4b" },
      count: { $numberLong: "7" },
      ratio: { $numberDouble: "2.0" },
      qty: { $numberInt: "3" },
      when: { $date: { $numberLong: "1706745600000" } },
    };
    expect(shellText(doc)).toBe(
      '{\n  _id: ObjectId("65a1b2c3d4e5f60718293a4b"),\n  count: NumberLong("7"),\n  ratio: 2.0,\n  qty: 3,\n  when: ISODate("2024-02-01T00:00:00.000Z")\n}',
    );
  });
});

describe("plain JSON for the copilot", () => {
  it.each([
    [42, 42],
    [{ $numberInt: "42" }, 42],
    [{ $numberLong: "12" }, 12],
    [{ $numberLong: "9007199254740993" }, "9007199254740993"],
    [{ $numberDouble: "NaN" }, null],
    [{ $numberDouble: "-Infinity" }, null],
    [{ $numberDouble: "2.5" }, 2.5],
    [{ $oid: "65a1b2c3d4e5f60718293a4b" }, "ObjectId('65a1b2c3d4e5f60718293a4b')"],
    [{ $date: "2024-01-15T10:00:00Z" }, "2024-01-15T10:00:00.000Z"],
    [
      { a: [1, { $numberInt: "2" }], b: "x" },
      { a: [1, 2], b: "x" },
    ],
  ])("%j", (value, expected) => {
    expect(plainJson(value)).toEqual(expected);
  });
});

describe("helpers", () => {
  it("drops only the id of a plain document", () => {
    expect(withoutId({ _id: 1, a: 2 })).toEqual({ a: 2 });
    expect(withoutId([1])).toEqual([1]);
    expect(withoutId(null)).toBeNull();
  });

  it.each([
    ["String", "text-t-string"],
    ["Int64", "text-t-number"],
    ["UUID", "text-t-oid"],
    ["Timestamp", "text-t-date"],
    ["Boolean", "text-t-bool"],
    ["Undefined", "text-t-null"],
    ["RegExp", "text-text"],
  ] as const)("colours %s as %s", (type, klass) => {
    expect(typeClass(type)).toBe(klass);
  });
});
