import { describe, expect, it } from "vitest";

import { formatMessage, placeholdersOf } from "./format";

describe("formatMessage", () => {
  it.each([
    ["n = 1 (number) takes the singular", "{n} member|{n} members", { n: 1 }, "1 member"],
    ["n = '1' (text) takes the singular", "{n} member|{n} members", { n: "1" }, "1 member"],
    ["n = 0 takes the plural", "{n} member|{n} members", { n: 0 }, "0 members"],
    ["n = 2 takes the plural", "{n} member|{n} members", { n: 2 }, "2 members"],
    [
      "a formatted count with the raw n",
      "{count} document|{count} documents",
      { n: 1000, count: "1.000" },
      "1.000 documents",
    ],
    [
      "singular without a number",
      "Document inserted|{count} documents inserted",
      { n: 1, count: "1" },
      "Document inserted",
    ],
    ["everything after a second bar is lost", "a|b|c", { n: 5 }, "b"],
    ["bars stay without n", "pipe (|) {x}", { x: "y" }, "pipe (|) y"],
    [
      "braces around other text stay",
      "Expected an object {…}, found {found}",
      { found: "Array" },
      "Expected an object {…}, found Array",
    ],
    ["inner placeholder only, singular", "{ {n} field }|{ {n} fields }", { n: 1 }, "{ 1 field }"],
    ["inner placeholder only, plural", "{ {n} field }|{ {n} fields }", { n: 3 }, "{ 3 fields }"],
    ["outer braces without blanks", "{{n} field}|{{n} fields}", { n: 3 }, "{3 fields}"],
    [
      "a missing parameter stays visible",
      "Could not open port {port} for the MCP server",
      {},
      "Could not open port {port} for the MCP server",
    ],
    ["numbers are plain digits", "{a} + {b}", { a: 12000, b: 0.5 }, "12000 + 0.5"],
    ["repeated placeholders are all filled", "{x}-{x}", { x: 7 }, "7-7"],
  ])("%s", (_name, text, params, expected) => {
    expect(formatMessage(text, params)).toBe(expected);
  });

  it("returns a text unchanged without parameters", () => {
    expect(formatMessage("pipe (|)")).toBe("pipe (|)");
    expect(formatMessage("{n} member|{n} members")).toBe("{n} member|{n} members");
  });

  it("does not read inherited properties as parameters", () => {
    expect(formatMessage("{constructor} {toString}", {})).toBe("{constructor} {toString}");
  });
});

it("lists placeholder names once in order", () => {
  expect(placeholdersOf("{ {n} field }|{ {n} fields } {…} {count}")).toEqual(["n", "count"]);
});
