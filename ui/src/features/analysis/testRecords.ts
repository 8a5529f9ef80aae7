/** Records for the analysis and pattern views' tests. */
import type { Analysis, SlowOp } from "../../api";

export const slowOp = (extra: Partial<SlowOp> = {}): SlowOp => ({
  t: "2026-12-14T09:00:02.123Z",
  ns: "shop.orders",
  op: "find",
  durationMs: 1500,
  planSummary: "COLLSCAN",
  docsExamined: 1200,
  keysExamined: 0,
  nreturned: 100,
  appName: "orders-api",
  client: "10.0.0.5:51544",
  command: { find: "orders", filter: { status: "open" } },
  hasSortStage: false,
  queryShapeHash: null,
  originatingCommand: null,
  sampled: false,
  ...extra,
});

export const analysis = (extra: Partial<Analysis> = {}): Analysis => ({
  op: "find",
  db: "shop",
  coll: "orders",
  verdict: "bad",
  indexUsed: null,
  indexUsedKeys: null,
  planStages: ["COLLSCAN"],
  docsExamined: 1200,
  keysExamined: 0,
  returned: 100,
  findings: [
    { code: "an.collscan", severity: "bad", params: { docs: "1200" } },
    { code: "an.suggestIndex", severity: "info", params: { keys: "{ status: 1 }" } },
  ],
  // The back end sends the suggested keys as compact JSON.
  suggestion: { keys: '{"status":1}', name: "status_1", existing: null, extends: null },
  filter: { status: "open" },
  sort: null,
  explain: { queryPlanner: { winningPlan: { stage: "COLLSCAN" } } },
  explainError: null,
  ...extra,
});
