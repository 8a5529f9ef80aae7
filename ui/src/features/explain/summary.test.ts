import { describe, expect, it } from "vitest";

import { explainNotes, stageTone, summarizeExplain } from "./summary";

const ixscanFetch = {
  queryPlanner: {
    winningPlan: { stage: "FETCH", inputStage: { stage: "IXSCAN", indexName: "qty_1", keyPattern: { qty: 1 } } },
  },
  executionStats: { nReturned: 4, executionTimeMillis: 1, totalKeysExamined: 4, totalDocsExamined: 4 },
};

describe("explain summary", () => {
  it("reads figures, stages and indexes of a find", () => {
    const summary = summarizeExplain(ixscanFetch);
    expect(summary).toMatchObject({ nReturned: 4, executionTimeMillis: 1, totalKeysExamined: 4, totalDocsExamined: 4 });
    expect(summary.stages).toEqual(["FETCH", "IXSCAN"]);
    expect(summary.indexes).toEqual(["qty_1"]);
    expect(explainNotes(summary)).toEqual([{ kind: "ok", key: "explain.usesIndexes", n: 1, list: "qty_1" }]);
  });

  it("takes the first shard's plan and unwraps a query plan", () => {
    const summary = summarizeExplain({
      queryPlanner: {
        winningPlan: {
          shards: [
            { winningPlan: { queryPlan: { stage: "COLLSCAN" } } },
            { winningPlan: { stage: "IXSCAN", indexName: "b_1" } },
          ],
        },
      },
    });
    expect(summary.stages).toEqual(["COLLSCAN"]);
    expect(summary.indexes).toEqual([]);
  });

  it("reads an aggregation through its $cursor stage, and shows nothing without one", () => {
    const withCursor = summarizeExplain({ stages: [{ $cursor: ixscanFetch }, { $group: {} }] });
    expect(withCursor.nReturned).toBe(4);
    expect(withCursor.plan?.["stage"]).toBe("FETCH");
    const without = summarizeExplain({ stages: [{ $group: {} }] });
    expect(without).toEqual({
      stages: [],
      indexes: [],
      plan: undefined,
      nReturned: undefined,
      executionTimeMillis: undefined,
      totalKeysExamined: undefined,
      totalDocsExamined: undefined,
    });
    expect(summarizeExplain("not an object").plan).toBeUndefined();
  });

  it("walks input stages in order, listing a repeated index twice", () => {
    const summary = summarizeExplain({
      queryPlanner: {
        winningPlan: {
          stage: "OR",
          inputStages: [
            { stage: "IXSCAN", indexName: "a_1" },
            { stage: "FETCH", inputStage: { stage: "IXSCAN", indexName: "a_1" } },
            { stage: "COLLSCAN" },
          ],
        },
      },
    });
    expect(summary.stages).toEqual(["OR", "IXSCAN", "FETCH", "IXSCAN", "COLLSCAN"]);
    expect(summary.indexes).toEqual(["a_1", "a_1"]);
    // A collection scan anywhere hides the index note.
    expect(explainNotes(summary).map((note) => note.key)).toEqual(["explain.collscan"]);
  });
});

describe("explain notes", () => {
  const base = { stages: ["IXSCAN"], indexes: ["a_1"] };
  it.each([
    [{ ...base, totalDocsExamined: 0, totalKeysExamined: 3, nReturned: 3 }, ["explain.usesIndexes", "explain.covered"]],
    [{ ...base, totalDocsExamined: 0, nReturned: 0 }, ["explain.usesIndexes"]],
    [
      { stages: ["SORT", "COLLSCAN"], indexes: [], totalDocsExamined: 100, nReturned: 10 },
      ["explain.collscan", "explain.inMemorySort"],
    ],
    [
      { stages: ["COLLSCAN"], indexes: [], totalDocsExamined: 105, nReturned: 10 },
      ["explain.collscan", "explain.ratio"],
    ],
  ])("%#", (summary, keys) => {
    expect(explainNotes(summary).map((note) => note.key)).toEqual(keys);
  });

  it("gives the ratio with its value", () => {
    expect(explainNotes({ stages: [], indexes: [], totalDocsExamined: 21, nReturned: 2 })).toEqual([
      { kind: "warn", key: "explain.ratio", ratio: 10.5 },
    ]);
  });

  it.each([
    ["COLLSCAN", "danger"],
    ["IXSCAN", "accent"],
    ["SORT", "warn"],
    ["FETCH", "info"],
  ] as const)("tone of %s", (stage, tone) => {
    expect(stageTone(stage)).toBe(tone);
  });
});
