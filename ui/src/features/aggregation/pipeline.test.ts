import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetLanguageForTests, setLanguage } from "../../i18n/languages";
import {
  newStage,
  pipelineText,
  readSaved,
  savedKey,
  savePipeline,
  stagesFromParsed,
  StageShapeError,
  stageTemplate,
  withOperator,
  writes,
} from "./pipeline";

beforeEach(() => {
  const map = new Map<string, string>();
  vi.stubGlobal("localStorage", {
    getItem: (key: string) => map.get(key) ?? null,
    setItem: (key: string, value: string) => void map.set(key, value),
  });
  resetLanguageForTests();
});
afterEach(() => vi.unstubAllGlobals());

describe("stage templates", () => {
  it.each([
    ["$match", '{\n  field: "value"\n}'],
    ["$group", '{\n  _id: "$field",\n  total: { $sum: 1 }\n}'],
    ["$limit", "10"],
    ["$count", '"total"'],
    ["$indexStats", "{}"],
    ["$whatever", "{}"],
  ])("%s", (operator, body) => {
    expect(stageTemplate(operator)).toBe(body);
  });

  it("follows the language and keeps the $ before a placeholder word", () => {
    setLanguage("pt");
    const group = stageTemplate("$group");
    expect(group).not.toContain('"$field"');
    expect(group).toMatch(/_id: "\$[^"]+"/);
  });
});

describe("operator change", () => {
  it("replaces an untouched body and keeps an edited one", () => {
    const group = withOperator(newStage(), "$group");
    expect(group.body).toBe(stageTemplate("$group"));
    const edited = { ...group, body: "{ _id: 1 }" };
    expect(withOperator(edited, "$sort").body).toBe("{ _id: 1 }");
  });
});

describe("pipeline text", () => {
  it.each([
    [[], "[]"],
    [[{ operator: "$limit", body: "5" }], "[\n  { $limit: 5 }\n]"],
    [
      [
        { operator: "$match", body: "{\n  a: 1\n}" },
        { operator: "$count", body: '"n"' },
      ],
      '[\n  { $match: {\n    a: 1\n  } },\n  { $count: "n" }\n]',
    ],
  ])("of %j", (stages, text) => {
    expect(pipelineText(stages.map((s) => ({ ...newStage(), ...s })))).toBe(text);
  });

  it("writes only with an enabled $out or $merge", () => {
    expect(writes([{ operator: "$out", enabled: true }])).toBe(true);
    expect(writes([{ operator: "$merge", enabled: false }])).toBe(false);
    expect(writes([{ operator: "$match", enabled: true }])).toBe(false);
  });
});

describe("stages read back from parsed text", () => {
  it("makes one card per one-member stage, with new ids", () => {
    const cards = stagesFromParsed([{ $match: { a: { $numberInt: "1" } } }, { $limit: 3 }]);
    expect(cards.map((c) => c.operator)).toEqual(["$match", "$limit"]);
    expect(cards[1]!.body).toBe("3");
    expect(cards.every((c) => c.enabled && !c.collapsed)).toBe(true);
    expect(new Set(cards.map((c) => c.id)).size).toBe(2);
  });

  it.each([[[{ $match: {}, $limit: 1 }]], [[{}]], [[5]]])("rejects %j", (parsed) => {
    expect(() => stagesFromParsed(parsed)).toThrow(StageShapeError);
    expect(() => stagesFromParsed(parsed)).toThrow("Each stage must have exactly one operator");
  });

  it("gives one $match card for no stage", () => {
    expect(stagesFromParsed([]).map((c) => c.operator)).toEqual(["$match"]);
  });
});

describe("saved pipelines", () => {
  it("keeps one entry per trimmed name, the newest first", () => {
    savePipeline("shop", "orders", "first", [newStage()], 1);
    savePipeline("shop", "orders", "  first  ", [newStage("$limit")], 2);
    savePipeline("shop", "orders", "second", [], 3);
    const list = readSaved("shop", "orders");
    expect(list.map((e) => [e.name, e.savedAt])).toEqual([
      ["second", 3],
      ["first", 2],
    ]);
    expect(list[1]!.stages[0]!.operator).toBe("$limit");
  });

  it("reads an unreadable value as an empty list", () => {
    localStorage.setItem(savedKey("shop", "orders"), "{not json");
    expect(readSaved("shop", "orders")).toEqual([]);
    localStorage.setItem(savedKey("shop", "orders"), '{"a":1}');
    expect(readSaved("shop", "orders")).toEqual([]);
  });
});
