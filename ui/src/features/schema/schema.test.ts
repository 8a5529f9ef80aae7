import { describe, expect, it } from "vitest";

import type { FieldInfo } from "../../api";
import { expandable, fieldPaths, percentText, typeColour, valueFilter } from "./schema";
import { fieldInfo } from "./testRecords";

const field = (path: string, children: FieldInfo[] = [], arrayElements: FieldInfo | null = null) =>
  fieldInfo(path, [], children, arrayElements);

describe("schema view logic", () => {
  it.each([
    [0.9951, "100%"],
    [0.996, "100%"],
    [0.994, "99.4%"],
    [0.5, "50.0%"],
    [0, "0%"],
    [1, "100%"],
  ])("percentage of %d", (probability, text) => {
    expect(percentText(probability)).toBe(text);
  });

  it.each([
    ["age", { $numberInt: "42" }, "{ age: 42 }"],
    ["address.city", "NY", '{ "address.city": "NY" }'],
    ["$weird_1", true, "{ $weird_1: true }"],
    ["1st", null, '{ "1st": null }'],
  ])("filter of %s", (path, value, text) => {
    expect(valueFilter(path, value)).toBe(text);
  });

  it("lists paths through children but not array elements", () => {
    const tags = field("tags", [], field("tags", [field("tags.k")]));
    const fields = [field("a", [field("a.b", [field("a.b.c")])]), tags];
    expect(fieldPaths(fields)).toEqual(["a", "a.b", "a.b.c", "tags"]);
    expect(expandable(tags)).toBe(true);
    expect(expandable(field("x"))).toBe(false);
  });

  it("colours known types and a default", () => {
    expect(typeColour("String")).toBe("#a5d6a7");
    expect(typeColour("MinKey")).toBe("#9aa5b1");
  });
});
