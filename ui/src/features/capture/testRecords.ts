/** Pattern records for the pattern view's tests. */
import type { PatternDatabase, PatternsReport, QueryPattern } from "../../api";
import { slowOp } from "../analysis/testRecords";

export const row = (db: string, extra: Partial<PatternDatabase> = {}): PatternDatabase => ({
  connId: "c1",
  server: "prod",
  db,
  executions: 10,
  totalMs: 100,
  existingIndex: null,
  indexCheckFailed: false,
  ...extra,
});

export const pattern = (id: string, extra: Partial<QueryPattern> = {}): QueryPattern => ({
  id,
  op: "find",
  coll: "orders",
  shape: '{"status":"?"}',
  kind: "slow",
  reasons: ["collscan"],
  executions: 20,
  slowExecutions: 3,
  totalMs: 400,
  avgMs: 20,
  maxMs: 150,
  docsExamined: 5000,
  keysExamined: 0,
  returned: 12,
  databases: [row("shop")],
  dbCount: 1,
  serverCount: 1,
  apps: ["orders-api"],
  hosts: ["10.0.0.5"],
  plans: ["COLLSCAN"],
  suggestion: { keys: '{"status":1}', keysText: "{ status: 1 }", name: "status_1" },
  sample: slowOp(),
  sampleConnId: "c1",
  ...extra,
});

export const report = (patterns: QueryPattern[], extra: Partial<PatternsReport> = {}): PatternsReport => ({
  patterns,
  servers: [
    { connId: "c1", name: "prod", slowMs: 100, captureUntilMs: null, observed: 42, serverId: "c1", serverKnown: true },
  ],
  ...extra,
});
