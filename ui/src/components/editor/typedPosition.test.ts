import { describe, expect, it } from "vitest";

import { stagePrefix, stageText } from "../../features/aggregation";
import { emptyForm, failureInForm, optionsText } from "../../features/indexes";
import { inTypedText } from "./typedPosition";

const parse = (line: number, col: number) => ({
  code: "parse.expectedChar",
  params: { line: `${line}`, col: `${col}`, char: "}" },
  detail: null,
});

/** The 1-based line and column of the first `marker` in `text`. */
function placeOf(text: string, marker: string): [number, number] {
  const before = text.slice(0, text.indexOf(marker));
  return [before.split("\n").length, before.length - before.lastIndexOf("\n")];
}

describe("parse errors placed in the typed text", () => {
  it.each([
    // body as typed, the mark where the wrapped text fails, the expected line and column in the body
    ["{ v: ", " }", [1, 6]],
    ["{ a: 1, b: @ }", "@", [1, 12]],
    ["{\n  a: 1,\n  b: @\n}", "@", [3, 6]],
  ] as const)("a stage body %j", (body, mark, expected) => {
    const stage = { operator: "$match", body };
    const text = stageText(stage);
    // " }" stands for the closing brace the view adds after the body.
    const [line, col] = mark === " }" ? [1, text.length] : placeOf(text, mark);
    const moved = inTypedText(parse(line, col), stagePrefix(stage), body) as { params: Record<string, string> };
    expect([Number(moved.params["line"]), Number(moved.params["col"])]).toEqual(expected);
  });

  it("leaves other failures and places alone", () => {
    const other = { code: "mongo", params: {}, detail: "x" };
    expect(inTypedText(other, "{ $match: ", "{}")).toBe(other);
    const noPlace = { code: "parse.empty", params: {}, detail: null };
    expect(inTypedText(noPlace, "{ $match: ", "{}")).toBe(noPlace);
  });

  it.each([
    // partial, collation, where the options text fails, the expected place in the field that holds it
    ["  { v: @ }", "", "@", [1, 8]],
    ["\n{ v: @ }", "", "@", [2, 6]],
    ["{ v: 1 }", "{ locale: @ }", "@", [1, 11]],
  ] as const)("the index partial filter %j and collation %j", (partial, collation, mark, expected) => {
    const form = { ...emptyForm(), name: "by_v", unique: true, partial, collation };
    const [line, col] = placeOf(optionsText(form)!, mark);
    const moved = failureInForm(parse(line, col), form) as { params: Record<string, string> };
    expect([Number(moved.params["line"]), Number(moved.params["col"])]).toEqual(expected);
  });
});
