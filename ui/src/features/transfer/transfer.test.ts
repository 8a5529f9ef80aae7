import { describe, expect, it } from "vitest";

import type { FieldInfo } from "../../api";
import { fieldInfo, typeInfo } from "../schema/testRecords";
import { csvColumns, formatOfPath, queryGiven, valueAtPath } from "./transfer";

const field = (path: string, types: string[], children: FieldInfo[] = []): FieldInfo =>
  fieldInfo(
    path,
    types.map((name) => typeInfo(name)),
    children,
  );

describe("transfer dialogs' logic", () => {
  it.each([
    [undefined, false],
    [{}, false],
    [{ filter: "{}", sort: "" }, false],
    [{ filter: "{ a: 1 }" }, true],
    [{ skip: 20 }, true],
  ])("query %j counts as given: %s", (query, given) => {
    expect(queryGiven(query)).toBe(given);
  });

  it("takes CSV columns from every non-document path, each field before its children", () => {
    const fields = [
      field("_id", ["ObjectId"]),
      field("meta", ["Document"], [field("meta.size", ["Int32"]), field("meta.unit", ["String"])]),
      field("mixed", ["Document", "Null"], [field("mixed.x", ["String"])]),
    ];
    expect(csvColumns(fields)).toEqual(["_id", "meta.size", "meta.unit", "mixed", "mixed.x"]);
  });

  it.each([
    ["/d/a.csv", { format: "csv" }],
    ["/d/a.TSV", { format: "csv", delimiter: "\t" }],
    ["/d/a.txt", { format: "csv" }],
    ["/d/a.jsonl", { format: "json" }],
    ["/d/noext", { format: "json" }],
  ])("the file %s sets %j", (path, expected) => {
    expect(formatOfPath(path)).toEqual(expected);
  });

  it("follows dotted paths through documents, not arrays", () => {
    const doc = { a: { b: { c: 1 } }, list: [{ x: 1 }], n: null };
    expect(valueAtPath(doc, "a.b.c")).toBe(1);
    expect(valueAtPath(doc, "n")).toBeNull();
    expect(valueAtPath(doc, "list.0.x")).toBeUndefined();
    expect(valueAtPath(doc, "a.z")).toBeUndefined();
  });
});
