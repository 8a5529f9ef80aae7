/** Records of query analysis and query patterns: one slow operation's analysis, captures and the patterns report. */
import type { AppError } from "../errors";
import type { JsonDocument } from "./json";
import type { SlowOp } from "./monitor";

/** The figures the server logged for an operation, passed to its analysis. */
export interface LoggedStats {
  docsExamined: number | null;
  keysExamined: number | null;
  nreturned: number | null;
  planSummary: string;
  hasSortStage: boolean;
  /** When the run was logged (the log line's time). */
  t?: string;
}

export interface Finding {
  /** A message key of the analysis texts ("an."). */
  code: string;
  severity: "good" | "info" | "warn" | "bad";
  params: Record<string, string>;
}

export interface IndexSuggestion {
  keys: string;
  name: string;
  existing: string | null;
  extends: string | null;
}

export interface Analysis {
  op: string;
  db: string;
  coll: string;
  verdict: "good" | "warn" | "bad" | "na" | "unknown";
  indexUsed: string | null;
  indexUsedKeys: JsonDocument | null;
  planStages: string[];
  docsExamined: number | null;
  keysExamined: number | null;
  returned: number | null;
  findings: Finding[];
  suggestion: IndexSuggestion | null;
  filter: JsonDocument | null;
  sort: JsonDocument | null;
  explain: JsonDocument | null;
  explainError: AppError | null;
}

/** One database of one connection that an index is created in. */
export interface IndexTarget {
  connId: string;
  db: string;
}

export interface IndexTargetResult {
  connId: string;
  db: string;
  ok: boolean;
  error: AppError | null;
}

export interface CaptureInfo {
  untilMs: number;
  previousSlowMs: number;
  previousSampleRate: number;
}

/** One database of one connection where a pattern ran. */
export interface PatternDatabase {
  connId: string;
  server: string;
  db: string;
  executions: number;
  totalMs: number | null;
  existingIndex: string | null;
  indexCheckFailed: boolean;
}

export interface PatternSuggestion {
  /** The key document as compact JSON text. */
  keys: string;
  /** The same keys in shell style, for display. */
  keysText: string;
  name: string;
}

export type PatternKind = "slow" | "fastImprovable" | "ok";
export type PatternReason = "collscan" | "inMemorySort" | "lowSelectivity" | "highLoad";

export interface QueryPattern {
  id: string;
  op: string;
  coll: string;
  shape: string;
  kind: PatternKind;
  reasons: PatternReason[];
  executions: number;
  slowExecutions: number;
  totalMs: number | null;
  avgMs: number | null;
  maxMs: number | null;
  docsExamined: number | null;
  keysExamined: number | null;
  returned: number | null;
  databases: PatternDatabase[];
  dbCount: number;
  serverCount: number;
  apps: string[];
  hosts: string[];
  plans: string[];
  suggestion: PatternSuggestion | null;
  sample: SlowOp;
  sampleConnId: string;
}

/** A monitored connection, a source of patterns. */
export interface PatternServer {
  connId: string;
  name: string;
  slowMs: number | null;
  captureUntilMs: number | null;
  observed: number;
}

export interface PatternsReport {
  patterns: QueryPattern[];
  servers: PatternServer[];
}
