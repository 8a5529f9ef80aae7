/**
 * Reads a server's explain output: the four figures, the winning plan (the
 * first shard's on a sharded cluster, the "$cursor" stage's for an
 * aggregation), the stage and index names met in it, and the notes shown
 * about them.
 */

type Obj = Record<string, unknown>;

function asObject(value: unknown): Obj | undefined {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Obj) : undefined;
}

function asNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

export interface ExplainSummary {
  nReturned?: number | undefined;
  executionTimeMillis?: number | undefined;
  totalKeysExamined?: number | undefined;
  totalDocsExamined?: number | undefined;
  plan?: Obj | undefined;
  stages: string[];
  indexes: string[];
}

/** The children of a plan node: its input stage, then its input stages in order. */
export function planChildren(node: Obj): Obj[] {
  const children: Obj[] = [];
  const input = asObject(node["inputStage"]);
  if (input !== undefined) children.push(input);
  const inputs = node["inputStages"];
  if (Array.isArray(inputs))
    for (const item of inputs) {
      const child = asObject(item);
      if (child !== undefined) children.push(child);
    }
  return children;
}

export function summarizeExplain(output: unknown): ExplainSummary {
  const root = asObject(output) ?? {};
  let planner = asObject(root["queryPlanner"]);
  let stats = asObject(root["executionStats"]);
  const stages = root["stages"];
  if (planner === undefined && Array.isArray(stages)) {
    const cursor = asObject(asObject(stages[0])?.["$cursor"]);
    if (cursor !== undefined) {
      planner = asObject(cursor["queryPlanner"]);
      stats = asObject(cursor["executionStats"]);
    }
  }
  const winning = asObject(planner?.["winningPlan"]);
  let plan = winning;
  const shards = winning?.["shards"];
  if (Array.isArray(shards) && shards.length > 0) plan = asObject(asObject(shards[0])?.["winningPlan"]);
  const queryPlan = asObject(plan?.["queryPlan"]);
  if (queryPlan !== undefined) plan = queryPlan;

  const summary: ExplainSummary = {
    nReturned: asNumber(stats?.["nReturned"]),
    executionTimeMillis: asNumber(stats?.["executionTimeMillis"]),
    totalKeysExamined: asNumber(stats?.["totalKeysExamined"]),
    totalDocsExamined: asNumber(stats?.["totalDocsExamined"]),
    plan,
    stages: [],
    indexes: [],
  };
  // Depth first, node before children; an explicit stack keeps a deep plan off the call stack.
  const pending: Obj[] = plan !== undefined ? [plan] : [];
  while (pending.length > 0) {
    const node = pending.pop()!;
    if (typeof node["stage"] === "string") summary.stages.push(node["stage"]);
    if (typeof node["indexName"] === "string") summary.indexes.push(node["indexName"]);
    pending.push(...planChildren(node).reverse());
  }
  return summary;
}

export type ExplainNote =
  | { kind: "warn"; key: "explain.collscan" }
  | { kind: "ok"; key: "explain.usesIndexes"; n: number; list: string }
  | { kind: "ok"; key: "explain.covered" }
  | { kind: "warn"; key: "explain.inMemorySort" }
  | { kind: "warn"; key: "explain.ratio"; ratio: number };

export function explainNotes(summary: ExplainSummary): ExplainNote[] {
  const notes: ExplainNote[] = [];
  if (summary.stages.includes("COLLSCAN")) notes.push({ kind: "warn", key: "explain.collscan" });
  else if (summary.indexes.length > 0)
    notes.push({ kind: "ok", key: "explain.usesIndexes", n: summary.indexes.length, list: summary.indexes.join(", ") });
  if (summary.totalDocsExamined === 0 && (summary.totalKeysExamined ?? 0) > 0)
    notes.push({ kind: "ok", key: "explain.covered" });
  if (summary.stages.includes("SORT")) notes.push({ kind: "warn", key: "explain.inMemorySort" });
  const docs = summary.totalDocsExamined;
  const returned = summary.nReturned;
  if (docs !== undefined && returned !== undefined && docs !== 0 && returned !== 0) {
    const ratio = docs / returned;
    if (ratio > 10) notes.push({ kind: "warn", key: "explain.ratio", ratio });
  }
  return notes;
}

export type StageTone = "danger" | "accent" | "warn" | "info";

export function stageTone(stage: string): StageTone {
  if (stage === "COLLSCAN") return "danger";
  if (stage === "IXSCAN") return "accent";
  if (stage === "SORT") return "warn";
  return "info";
}
