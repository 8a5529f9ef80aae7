import { describe, expect, it } from "vitest";

import {
  analysedCommand,
  copilotParams,
  createIndexCommand,
  examinedRatio,
  findingParams,
  keysShellText,
  oneLine,
  planStageTone,
} from "./model";
import { analysis, slowOp } from "./testRecords";

describe("the analysed command", () => {
  const origin = { aggregate: "orders", pipeline: [{ $match: { total: { $gt: 100 } } }] };
  it.each([
    ["a getMore with the command that opened its cursor", { op: "getMore", originatingCommand: origin }, origin],
    ["a getMore without one", { op: "getMore", originatingCommand: null }, { getMore: 5 }],
    [
      "any other operation, even with an originating command",
      { op: "find", originatingCommand: origin },
      { getMore: 5 },
    ],
  ])("%s", (_, extra, expected) => {
    expect(analysedCommand({ command: { getMore: 5 }, ...extra })).toEqual(expected);
  });
});

describe("figures and tones", () => {
  it.each([
    [1200, 100, "12", true],
    [50, 10, "5", false],
    [100, 3, "33.3", true],
    [null, 4, "0", false],
    [500, 0, "—", false],
    [500, null, "—", false],
  ])("%s examined for %s returned reads %s", (docs, returned, text, danger) => {
    expect(examinedRatio(docs, returned)).toEqual({ text, danger });
  });

  it.each([
    ["COLLSCAN", "danger"],
    ["SORT", "warn"],
    ["IXSCAN", "accent"],
    ["DISTINCT_IXSCAN", "accent"],
    ["FETCH", "info"],
  ])("the stage %s has the %s tone", (stage, tone) => {
    expect(planStageTone(stage)).toBe(tone);
  });

  it("puts shell text on one line", () => {
    expect(oneLine("{\n  status: 1,\n  qty:   -1\n}")).toBe("{ status: 1, qty: -1 }");
  });
});

describe("texts built from the analysis", () => {
  it("writes the create-index command with JSON-quoted names", () => {
    expect(createIndexCommand('my"coll', "{ a: 1 }", "a_1")).toBe(
      'db.getCollection("my\\"coll").createIndex({ a: 1 }, { name: "a_1" })',
    );
  });

  it("fills the copilot prompt, the plan falling back to the stages and then a dash", () => {
    const op = slowOp({ op: "getMore", originatingCommand: { find: "orders", filter: { a: 1 } } });
    const params = copilotParams(op, analysis(), ["one.", "two."]);
    expect(params).toMatchObject({
      ns: "shop.orders",
      op: "find",
      ms: "1500",
      plan: "COLLSCAN",
      docs: "1,200",
      keys: "0",
      returned: "100",
      findings: "one. two.",
    });
    expect(params["command"]).toContain('find: "orders"');
    expect(params["command"]).toContain("a: 1");
    expect(copilotParams(slowOp({ planSummary: "" }), analysis({ planStages: ["IXSCAN", "FETCH"] }), [])["plan"]).toBe(
      "IXSCAN → FETCH",
    );
    expect(copilotParams(slowOp({ planSummary: "" }), analysis({ planStages: [] }), [])["plan"]).toBe("—");
  });
});

describe("suggested keys in shell style", () => {
  it.each([
    ['{"status":1}', "{ status: 1 }"],
    ['{"status":1,"createdAt":-1}', "{ status: 1, createdAt: -1 }"],
    ['{"customer.city":1,"$**":1}', '{ "customer.city": 1, "$**": 1 }'],
    ['{"a":-1,"2":1}', '{ a: -1, "2": 1 }'],
    ['{"loc":"2dsphere","a\\"b":1}', '{ loc: "2dsphere", "a\\"b": 1 }'],
    ["{}", "{}"],
    ["{ status: 1 }", "{ status: 1 }"],
    ['{"a":1} trailing', '{"a":1} trailing'],
    ['{"a":{"b":1}}', '{"a":{"b":1}}'],
  ])("%s reads %s", (keys, expected) => {
    expect(keysShellText(keys)).toBe(expected);
  });
});

describe("a finding's parameters", () => {
  it("group their counts as the language does, and leave texts as they are", () => {
    const params = { docs: "12000", returned: "3", ratio: "4000", keys: "{ a: 1 }", name: "a_1", field: "2024" };
    expect(findingParams({ params })).toEqual({
      docs: "12,000",
      returned: "3",
      ratio: "4,000",
      keys: "{ a: 1 }",
      name: "a_1",
      field: "2024",
    });
    expect(findingParams({ params: { keys: "150000" } })).toEqual({ keys: "150,000" });
  });
});
